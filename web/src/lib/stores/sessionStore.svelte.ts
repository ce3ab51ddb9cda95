import type { SessionState } from './types';

/** Who controls the selected device; absent without a device or when it cannot be followed. */
class SessionStore {
  state = $state.raw<SessionState | undefined>(undefined);
}

export const sessionStore = new SessionStore();
