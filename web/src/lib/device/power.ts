// "/v0/power": the supply for the device under test, the power of the USB ports and the current measured
// through relay 0.
import type { z } from 'zod';
import { DutSupply, DutSupplyChange, RelayCurrent, UsbPortPower, UsbPortPowerChange } from './ioSchemas';
import type { DeviceRequest } from './request';
import { isOutOfRange, outOfRange } from './resourceRange';

/** An output with its own switch and measurements: the DUT supply or the power of one USB port. */
class PowerOutputClient<Output extends { current: number; voltage: number }, Change> {
  constructor(
    private readonly request: DeviceRequest,
    private readonly path: string,
    private readonly record: z.ZodType<Output>,
    private readonly change: z.ZodType<Change>
  ) {}

  async reset(): Promise<void> {
    await this.request(`${this.path}/reset`, { method: 'POST', ignoreAnswer: true });
  }

  /** Sends only the fields of `change`; the device answers the whole record. */
  configure(change: Change): Promise<Output> {
    return this.request(this.path, { method: 'PATCH', body: change, bodySchema: this.change, schema: this.record });
  }

  read(): Promise<Output> {
    return this.request(this.path, { schema: this.record });
  }

  /** Amperes drawn from the output. */
  async read_current(): Promise<number> {
    return (await this.read()).current;
  }

  /** Volts measured at the output. */
  async read_voltage(): Promise<number> {
    return (await this.read()).voltage;
  }
}

export class DutSupplyClient extends PowerOutputClient<DutSupply, DutSupplyChange> {
  constructor(
    request: DeviceRequest,
    readonly n: number
  ) {
    super(request, `/power/dut/${n}`, DutSupply, DutSupplyChange);
  }

  /** Switches the supply on at `volts`. */
  enable(volts: number): Promise<DutSupply> {
    return this.configure({ enabled: true, target_voltage: volts });
  }

  disable(): Promise<DutSupply> {
    return this.configure({ enabled: false });
  }
}

export class UsbPowerClient extends PowerOutputClient<UsbPortPower, UsbPortPowerChange> {
  constructor(
    request: DeviceRequest,
    readonly n: number
  ) {
    super(request, `/power/usb/${n}`, UsbPortPower, UsbPortPowerChange);
  }

  enable(): Promise<UsbPortPower> {
    return this.configure({ enabled: true });
  }

  disable(): Promise<UsbPortPower> {
    return this.configure({ enabled: false });
  }
}

export class RelayCurrentClient {
  constructor(private readonly request: DeviceRequest) {}

  read(): Promise<RelayCurrent> {
    return this.request('/power/relay/0', { schema: RelayCurrent });
  }

  /** Amperes through relay 0. */
  async read_current(): Promise<number> {
    return (await this.read()).current;
  }
}

export class PowerClient {
  readonly dut_count = 1;
  readonly relay_0: RelayCurrentClient;

  constructor(
    private readonly request: DeviceRequest,
    readonly usb_count: number
  ) {
    this.relay_0 = new RelayCurrentClient(request);
  }

  async reset(): Promise<void> {
    await this.request('/power/reset', { method: 'POST', ignoreAnswer: true });
  }

  dut(n: number): DutSupplyClient {
    if (isOutOfRange(n, this.dut_count)) {
      throw outOfRange(`Invalid DUT id ${n}`, `Use a DUT ID between 0 and ${this.dut_count - 1}`, `/power/dut/${n}`);
    }
    return new DutSupplyClient(this.request, n);
  }

  usb(n: number): UsbPowerClient {
    if (isOutOfRange(n, this.usb_count)) {
      throw outOfRange(
        `Invalid USB port ${n}`,
        `Use a USB port ID between 0 and ${this.usb_count - 1}`,
        `/power/usb/${n}`
      );
    }
    return new UsbPowerClient(this.request, n);
  }
}

/** The USB ports of all kinds together. */
export function usbPortCount(ports: readonly { count: number }[]): number {
  return ports.reduce((sum, port) => sum + port.count, 0);
}
