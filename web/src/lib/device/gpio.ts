// "/v0/gpio": the general-purpose I/O pins, each usable as a digital or an analog pin.
import type { z } from 'zod';
import { ValidationError } from './errors';
import {
  AnalogInputConfig,
  AnalogOutputConfig,
  AnalogReading,
  DigitalInputConfig,
  DigitalInputSettings,
  DigitalOutputConfig,
  DigitalOutputSettings,
  DigitalState,
  OpenDrainConfig,
  OpenDrainSettings,
  PinConfig,
  SyncRequest,
  SyncState
} from './ioSchemas';
import type { DeviceRequest } from './request';
import { isOutOfRange, outOfRange } from './resourceRange';

const pinPath = (n: number) => `/gpio/${n}`;

function checkRequest<S extends z.ZodType>(schema: S, value: unknown): z.output<S> {
  const result = schema.safeParse(value);
  if (!result.success) throw ValidationError.ofRequest(result.error);
  return result.data;
}

export class DigitalPin {
  private readonly path: string;

  constructor(
    private readonly request: DeviceRequest,
    readonly n: number
  ) {
    this.path = pinPath(n);
  }

  configure_input(settings: DigitalInputSettings): Promise<DigitalInputConfig> {
    return this.request(`${this.path}/config`, {
      method: 'PATCH',
      body: { ...settings, mode: 'digital', direction: 'input' },
      bodySchema: DigitalInputConfig,
      schema: DigitalInputConfig
    });
  }

  /** Input thresholds left out sit a quarter of the output swing inside the output levels. */
  async configure_output(settings: DigitalOutputSettings): Promise<DigitalOutputConfig> {
    const given = checkRequest(DigitalOutputSettings, settings);
    const swing = given.voh - given.vol;
    const body = {
      mode: 'digital',
      direction: 'output',
      value: given.value,
      vol: given.vol,
      voh: given.voh,
      vil: given.vil ?? given.vol + swing / 4,
      vih: given.vih ?? given.voh - swing / 4
    };
    return this.request(`${this.path}/config`, {
      method: 'PATCH',
      body,
      bodySchema: DigitalOutputConfig,
      schema: DigitalOutputConfig
    });
  }

  configure_open_drain(settings: OpenDrainSettings): Promise<OpenDrainConfig> {
    return this.request(`${this.path}/config`, {
      method: 'PATCH',
      body: { ...settings, mode: 'digital', direction: 'open_drain' },
      bodySchema: OpenDrainConfig,
      schema: OpenDrainConfig
    });
  }

  async read(): Promise<boolean> {
    return (await this.request(`${this.path}/state`, { schema: DigitalState })).value;
  }

  /** A number counts by its truth value. */
  async write(value: boolean | number): Promise<boolean> {
    const answer = await this.request(`${this.path}/state`, {
      method: 'PUT',
      body: { value },
      bodySchema: DigitalState,
      schema: DigitalState
    });
    return answer.value;
  }
}

export class AnalogPin {
  private readonly path: string;

  constructor(
    private readonly request: DeviceRequest,
    readonly n: number
  ) {
    this.path = pinPath(n);
  }

  configure_input(): Promise<AnalogInputConfig> {
    return this.request(`${this.path}/config`, {
      method: 'PATCH',
      body: { mode: 'analog', direction: 'input' },
      schema: AnalogInputConfig
    });
  }

  /** Drives the pin to `value` volts (0 to 24). */
  configure_output(value: number): Promise<AnalogOutputConfig> {
    return this.request(`${this.path}/config`, {
      method: 'PATCH',
      body: { value, mode: 'analog', direction: 'output' },
      bodySchema: AnalogOutputConfig,
      schema: AnalogOutputConfig
    });
  }

  /** The pin's voltage. */
  async read(): Promise<number> {
    return (await this.request(`${this.path}/state`, { schema: AnalogReading })).value;
  }

  async write(value: number): Promise<number> {
    const answer = await this.request(`${this.path}/state`, { method: 'PUT', body: { value }, schema: AnalogReading });
    return answer.value;
  }
}

export class GpioClient {
  constructor(
    private readonly request: DeviceRequest,
    readonly count: number
  ) {}

  async reset(): Promise<void> {
    await this.request('/gpio/reset', { method: 'POST', ignoreAnswer: true });
  }

  digital(n: number): DigitalPin {
    this.checkPin(n, pinPath(n));
    return new DigitalPin(this.request, n);
  }

  analog(n: number): AnalogPin {
    this.checkPin(n, pinPath(n));
    return new AnalogPin(this.request, n);
  }

  hold(): Promise<SyncRequest> {
    return this.sync('hold');
  }

  release(): Promise<SyncRequest> {
    return this.sync('release');
  }

  /** An out-of-range pin is a rejection, like every other failure of this call. */
  async read_config(n: number): Promise<PinConfig> {
    this.checkPin(n, `${pinPath(n)}/config`);
    return this.request(`${pinPath(n)}/config`, { schema: PinConfig });
  }

  read_sync(): Promise<SyncState> {
    return this.request('/gpio/sync', { schema: SyncState });
  }

  private sync(action: SyncRequest['action']): Promise<SyncRequest> {
    return this.request('/gpio/sync', {
      method: 'POST',
      body: { action },
      bodySchema: SyncRequest,
      schema: SyncRequest
    });
  }

  private checkPin(n: number, path: string): void {
    if (isOutOfRange(n, this.count)) {
      throw outOfRange(`Invalid GPIO pin ${n}`, `Use a pin number between 0 and ${this.count - 1}`, path);
    }
  }
}
