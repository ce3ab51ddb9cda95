// "/v0/power": the supply for the device under test, the power of the USB ports and the current measured
// through relay 0.
import {
  DutSupply,
  DutSupplyChange,
  RelayCurrent,
  UsbPortPower,
  UsbPortPowerChange
} from './io-schemas';
import type { DeviceRequest } from './request';
import { isOutOfRange, outOfRange } from './resource-range';

export class DutSupplyClient {
  private readonly path: string;

  constructor(
    private readonly request: DeviceRequest,
    readonly n: number
  ) {
    this.path = `/power/dut/${n}`;
  }

  async reset(): Promise<void> {
    await this.request(`${this.path}/reset`, { method: 'POST', ignoreAnswer: true });
  }

  configure(change: DutSupplyChange): Promise<DutSupply> {
    return this.request(this.path, {
      method: 'PATCH',
      body: change,
      bodySchema: DutSupplyChange,
      schema: DutSupply
    });
  }

  /** Switches the supply on at `volts`. */
  enable(volts: number): Promise<DutSupply> {
    return this.configure({ enabled: true, target_voltage: volts });
  }

  disable(): Promise<DutSupply> {
    return this.configure({ enabled: false });
  }

  read(): Promise<DutSupply> {
    return this.request(this.path, { schema: DutSupply });
  }

  /** Amperes drawn from the supply. */
  async read_current(): Promise<number> {
    return (await this.read()).current;
  }

  /** Volts measured at the supply's output. */
  async read_voltage(): Promise<number> {
    return (await this.read()).voltage;
  }
}

export class UsbPowerClient {
  private readonly path: string;

  constructor(
    private readonly request: DeviceRequest,
    readonly n: number
  ) {
    this.path = `/power/usb/${n}`;
  }

  async reset(): Promise<void> {
    await this.request(`${this.path}/reset`, { method: 'POST', ignoreAnswer: true });
  }

  configure(change: UsbPortPowerChange): Promise<UsbPortPower> {
    return this.request(this.path, {
      method: 'PATCH',
      body: change,
      bodySchema: UsbPortPowerChange,
      schema: UsbPortPower
    });
  }

  enable(): Promise<UsbPortPower> {
    return this.configure({ enabled: true });
  }

  disable(): Promise<UsbPortPower> {
    return this.configure({ enabled: false });
  }

  read(): Promise<UsbPortPower> {
    return this.request(this.path, { schema: UsbPortPower });
  }

  async read_current(): Promise<number> {
    return (await this.read()).current;
  }

  async read_voltage(): Promise<number> {
    return (await this.read()).voltage;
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
      throw outOfRange(`Invalid USB port ${n}`, `Use a USB port ID between 0 and ${this.usb_count - 1}`, `/power/usb/${n}`);
    }
    return new UsbPowerClient(this.request, n);
  }
}

/** The USB ports of all kinds together. */
export function usbPortCount(ports: readonly { count: number }[]): number {
  return ports.reduce((sum, port) => sum + port.count, 0);
}
