// "/v0/com": the device's communication buses. Bus numbers go to the device as they are; it knows which
// buses it has and answers for those it lacks.
import { z } from 'zod';
import { ValidationError } from './errors';
import {
  CanConfig,
  CanFrame,
  CanFrames,
  I2cConfig,
  I2cRead,
  I2cWrite,
  Rs232Config,
  Rs485Config,
  SerialData,
  type SerialDataInput,
  SpiConfig,
  UartConfig,
  UsbPortState
} from './ioSchemas';
import type { DeviceRequest } from './request';

const busPath = (kind: string, n: number) => `/com/${kind}/${encodeURIComponent(String(n))}`;

/** Configuration of one bus: a change sends only the fields it holds, the device answers the whole record. */
class BusClient<Config extends { enabled: boolean }> {
  private readonly change: z.ZodType<Partial<Config>>;

  constructor(
    protected readonly request: DeviceRequest,
    protected readonly path: string,
    private readonly record: z.ZodObject & z.ZodType<Config>
  ) {
    this.change = record.partial() as unknown as z.ZodType<Partial<Config>>;
  }

  configure(change: Partial<Config>): Promise<Config> {
    return this.request(`${this.path}/config`, {
      method: 'PATCH',
      body: change,
      bodySchema: this.change,
      schema: this.record as z.ZodType<Config>
    });
  }

  enable(change: Partial<Config> = {}): Promise<Config> {
    return this.configure({ ...change, enabled: true });
  }

  disable(): Promise<Config> {
    return this.configure({ enabled: false } as Partial<Config>);
  }
}

/** A bus that receives on its own: reception is started and stopped, and what arrived is read. */
class ReceivingBusClient<Config extends { enabled: boolean }> extends BusClient<Config> {
  async start_rx(): Promise<void> {
    await this.request(`${this.path}/start_rx`, { method: 'POST', ignoreAnswer: true });
  }

  async stop_rx(): Promise<void> {
    await this.request(`${this.path}/stop_rx`, { method: 'POST', ignoreAnswer: true });
  }
}

export class CanClient extends ReceivingBusClient<CanConfig> {
  constructor(request: DeviceRequest, n: number) {
    super(request, busPath('can', n), CanConfig);
  }

  /** Sends one frame or several; the device answers in the same shape. */
  tx(frames: z.input<typeof CanFrames>): Promise<CanFrame | CanFrame[]> {
    return this.request(`${this.path}/write`, {
      method: 'POST',
      body: frames,
      bodySchema: CanFrames,
      schema: CanFrames
    });
  }

  rx(): Promise<CanFrame[]> {
    return this.request(`${this.path}/read`, { schema: z.array(CanFrame) });
  }
}

/** RS-232, RS-485 and UART: byte streams; text is sent as its 7-bit character codes. */
class SerialBusClient<Config extends { enabled: boolean }> extends ReceivingBusClient<Config> {
  tx(data: SerialDataInput): Promise<number[]> {
    return this.request(`${this.path}/write`, {
      method: 'POST',
      body: data,
      bodySchema: SerialData,
      schema: SerialData
    });
  }

  rx(): Promise<number[]> {
    return this.request(`${this.path}/read`, { schema: SerialData });
  }
}

export class Rs232Client extends SerialBusClient<Rs232Config> {
  constructor(request: DeviceRequest, n: number) {
    super(request, busPath('rs232', n), Rs232Config);
  }
}

export class Rs485Client extends SerialBusClient<Rs485Config> {
  constructor(request: DeviceRequest, n: number) {
    super(request, busPath('rs485', n), Rs485Config);
  }
}

export class UartClient extends SerialBusClient<UartConfig> {
  constructor(request: DeviceRequest, n: number) {
    super(request, busPath('uart', n), UartConfig);
  }
}

export class SpiClient extends BusClient<SpiConfig> {
  constructor(request: DeviceRequest, n: number) {
    super(request, busPath('spi', n), SpiConfig);
  }

  /** Writes the bytes and answers the bytes clocked in meanwhile. */
  trx(data: SerialDataInput): Promise<number[]> {
    return this.request(`${this.path}/write_read`, {
      method: 'POST',
      body: data,
      bodySchema: SerialData,
      schema: SerialData
    });
  }
}

/** The device answers an I2C write with a decimal count as plain text. */
function readDecimal(text: string): number {
  const value = /^\s*[+-]?\d+/.test(text) ? Number.parseInt(text, 10) : Number.NaN;
  if (Number.isNaN(value)) {
    throw new ValidationError(
      `Invalid answer from device:\n(answer): expected a decimal integer, got ${JSON.stringify(text)}`,
      []
    );
  }
  return value;
}

export class I2cClient extends BusClient<I2cConfig> {
  constructor(request: DeviceRequest, n: number) {
    super(request, busPath('i2c', n), I2cConfig);
  }

  tx(write: I2cWrite): Promise<number> {
    return this.request(`${this.path}/write`, {
      method: 'POST',
      body: write,
      bodySchema: I2cWrite,
      reader: readDecimal
    }) as Promise<number>;
  }

  rx(read: I2cRead): Promise<number[]> {
    return this.request(`${this.path}/read`, {
      method: 'POST',
      body: read,
      bodySchema: I2cRead,
      schema: SerialData
    });
  }
}

export class UsbPortClient {
  constructor(
    private readonly request: DeviceRequest,
    private readonly n: number
  ) {}

  /** The devices plugged into the port. */
  state(): Promise<UsbPortState> {
    return this.request(`/com/usb/${encodeURIComponent(String(this.n))}/state`, { schema: UsbPortState });
  }
}

export class ComClient {
  constructor(private readonly request: DeviceRequest) {}

  async reset(): Promise<void> {
    await this.request('/com/reset', { method: 'POST', ignoreAnswer: true });
  }

  can(n: number): CanClient {
    return new CanClient(this.request, n);
  }

  rs232(n: number): Rs232Client {
    return new Rs232Client(this.request, n);
  }

  rs485(n: number): Rs485Client {
    return new Rs485Client(this.request, n);
  }

  spi(n: number): SpiClient {
    return new SpiClient(this.request, n);
  }

  i2c(n: number): I2cClient {
    return new I2cClient(this.request, n);
  }

  uart(n: number): UartClient {
    return new UartClient(this.request, n);
  }

  usb(n: number): UsbPortClient {
    return new UsbPortClient(this.request, n);
  }
}
