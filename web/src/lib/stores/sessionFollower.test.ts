import { afterEach, describe, expect, it, vi } from 'vitest';
import { SessionFollower } from './sessionFollower';
import type { PolledDevice, SessionState } from './types';

function device(opts: { state?: () => Promise<SessionState>; connect?: () => Promise<void> } = {}) {
  const listeners = new Map<string, (e: { data?: unknown }) => void>();
  const reconnectListeners = new Set<() => void>();
  const d = {
    host: '10.0.0.2:8080',
    info: { model: 'QM4200', hostname: 'bench', serial_number: '7305519000100', firmware_version: '0.5.0' },
    management: { info: async () => ({}) },
    session: { state: opts.state ?? (async () => ({ active: false })) },
    events: {
      closed: 0,
      on: (type: string, fn: (e: { data?: unknown }) => void) => {
        listeners.set(type, fn);
        return () => listeners.delete(type);
      },
      onReconnect: (fn: () => void) => {
        reconnectListeners.add(fn);
        return () => reconnectListeners.delete(fn);
      },
      connect: opts.connect ?? (async () => {}),
      close() {
        this.closed++;
      }
    },
    push: (type: string, data: unknown) => listeners.get(type)?.({ data }),
    reconnect: () => reconnectListeners.forEach((fn) => fn()),
    listeners
  };
  return d as typeof d & PolledDevice;
}

afterEach(() => vi.restoreAllMocks());

describe('SessionFollower', () => {
  it('publishes the state, then every session.state event, and stops cleanly', async () => {
    const seen: (SessionState | undefined)[] = [];
    const follower = new SessionFollower((s) => seen.push(s));
    const d = device({ state: async () => ({ active: true, kind: 'remote', label: 'someone' }) });
    await follower.follow(d);
    d.push('session.state', { active: false });
    follower.stop();
    expect(seen).toEqual([undefined, { active: true, kind: 'remote', label: 'someone' }, { active: false }, undefined]);
    expect(d.listeners.size).toBe(0);
    expect(d.events.closed).toBe(1);
  });

  it('logs one debug line and shows no holder when the firmware has no session resource', async () => {
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    const seen: (SessionState | undefined)[] = [];
    const follower = new SessionFollower((s) => seen.push(s));
    await follower.follow(device({ state: async () => Promise.reject(new Error('404')) }));
    expect(seen.at(-1)).toBeUndefined();
    expect(debug).toHaveBeenCalledTimes(1);
    expect(debug.mock.calls[0][0]).toBe('[qm4200:session] holder subscription unavailable (old firmware?)');
  });

  it('drops a late answer for a device that is no longer followed', async () => {
    let answer: (s: SessionState) => void = () => {};
    const seen: (SessionState | undefined)[] = [];
    const follower = new SessionFollower((s) => seen.push(s));
    const slow = device({ state: () => new Promise((r) => (answer = r)) });
    const pending = follower.follow(slow);
    const other = device({ state: async () => ({ active: false }) });
    await follower.follow(other);
    answer({ active: true, label: 'stale' });
    await pending;
    expect(seen).not.toContainEqual({ active: true, label: 'stale' });
    expect(seen.at(-1)).toEqual({ active: false });
    expect(slow.events.closed).toBe(1);
  });

  it('keeps an event that comes while the state is read again after a reconnection', async () => {
    // The device answered the read before the change its event tells of; the answer arrives last.
    const answers: ((s: SessionState) => void)[] = [];
    const seen: (SessionState | undefined)[] = [];
    const follower = new SessionFollower((s) => seen.push(s));
    const d = device({ state: () => new Promise((r) => answers.push(r)) });
    const following = follower.follow(d);
    answers[0]!({ active: false });
    await following;
    d.reconnect();
    d.push('session.state', { active: true, kind: 'remote', label: 'newer' });
    answers[1]!({ active: false });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(seen.at(-1)).toEqual({ active: true, kind: 'remote', label: 'newer' });

    // A read again with no event meanwhile is shown.
    d.reconnect();
    answers[2]!({ active: true, kind: 'project', label: 'runner' });
    await vi.waitFor(() => expect(seen.at(-1)).toEqual({ active: true, kind: 'project', label: 'runner' }));
    follower.stop();
  });
});
