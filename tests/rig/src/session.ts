import { randomBytes } from 'node:crypto';
import { z } from 'zod';
import { ApiError } from './api-error.ts';
import type { SimulatedDevice } from './device.ts';
import { parseBody } from './validate.ts';
import type { Router } from './router.ts';

export const SESSION_HEADER = 'x-qm4200-session';

export interface SessionState {
  active: boolean;
  kind?: 'remote' | 'project';
  label?: string;
  project?: string;
  since?: number;
}

const OpenRequest = z.object({
  kind: z.enum(['remote', 'project']),
  label: z.string().max(256).optional(),
  project: z.string().optional()
});

/** The control session: one holder at a time; a new open takes over and the old token stops working. */
export class Sessions {
  private token: string | undefined;
  state: SessionState = { active: false };

  constructor(private readonly onChange: (state: SessionState) => void) {}

  open(kind: 'remote' | 'project', label?: string, project?: string): string {
    this.token = randomBytes(16).toString('hex');
    this.state = { active: true, kind, since: Math.floor(Date.now() / 1000) };
    if (label !== undefined) this.state.label = label;
    if (project !== undefined) this.state.project = project;
    this.onChange(this.state);
    return this.token;
  }

  /** Ends the session on the device's side; its token is refused from now on. */
  revoke(): void {
    this.token = undefined;
    this.state = { active: false };
    this.onChange(this.state);
  }

  isCurrent(token: string): boolean {
    return this.token !== undefined && token === this.token;
  }
}

const IO_GROUPS = ['/com', '/gpio', '/hmi', '/power', '/relays'];

/** Refuses a request whose session header names a token that is no longer valid, and, when the device is
 * set to require one, I/O changes made without a session. */
export function checkSession(device: SimulatedDevice, method: string, path: string, header: string | undefined): void {
  if (header !== undefined && !device.sessions.isCurrent(header)) {
    throw new ApiError(
      403,
      'ACCESS_REVOKED',
      'The control session of this request is no longer valid',
      'Open the device again to take a new control session',
      path
    );
  }
  const isIoChange = method !== 'GET' && IO_GROUPS.some((group) => path === group || path.startsWith(`${group}/`));
  if (device.knobs.requireSession && isIoChange && header === undefined) {
    throw new ApiError(
      403,
      'DEVICE_NOT_OPEN',
      'The device has not been opened with a control session',
      'Open a control session before changing I/O',
      path
    );
  }
}

export function registerSessionRoutes(router: Router, device: SimulatedDevice): void {
  router.add('POST', '/session/open', async (ctx) => {
    const body = parseBody(OpenRequest, await ctx.json(), ctx.path);
    return { token: device.sessions.open(body.kind, body.label, body.project) };
  });
  router.add('GET', '/session/state', () => device.sessions.state);
}
