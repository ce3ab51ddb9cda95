// "/v0/relays": the device's relays, all together or one at a time.
import { RelayState, RelayStateRecord, RelayStates } from './ioSchemas';
import type { DeviceRequest } from './request';

type RelayAction = 'open' | 'close';

export class RelayClient {
  private readonly path: string;

  constructor(
    private readonly request: DeviceRequest,
    readonly n: number
  ) {
    this.path = `/relays/${n}`;
  }

  async read(): Promise<RelayState> {
    return (await this.request(this.path, { schema: RelayStateRecord })).state;
  }

  async is_open(): Promise<boolean> {
    return (await this.read()) === 'open';
  }

  async is_closed(): Promise<boolean> {
    return (await this.read()) === 'closed';
  }

  open(): Promise<RelayState> {
    return this.act('open');
  }

  close(): Promise<RelayState> {
    return this.act('close');
  }

  private async act(action: RelayAction): Promise<RelayState> {
    return (await this.request(this.path, { method: 'POST', body: { action }, schema: RelayStateRecord })).state;
  }
}

export class RelaysClient {
  constructor(private readonly request: DeviceRequest) {}

  async reset(): Promise<void> {
    await this.request('/relays/reset', { method: 'POST', ignoreAnswer: true });
  }

  /** Every relay's state, in relay order. */
  read(): Promise<RelayState[]> {
    return this.request('/relays', { schema: RelayStates });
  }

  open(): Promise<RelayState[]> {
    return this.act('open');
  }

  close(): Promise<RelayState[]> {
    return this.act('close');
  }

  /** Relay n; the device answers for numbers it does not have. */
  relay(n: number): RelayClient {
    return new RelayClient(this.request, n);
  }

  private act(action: RelayAction): Promise<RelayState[]> {
    return this.request('/relays', { method: 'POST', body: { action }, schema: RelayStates });
  }
}
