import { SessionState } from './managementSchemas';
import type { DeviceRequest } from './request';

/** "/v0/session": who holds the device's control session. */
export class SessionClient {
  constructor(private readonly request: DeviceRequest) {}

  state(): Promise<SessionState> {
    return this.request('/session/state', { schema: SessionState });
  }
}
