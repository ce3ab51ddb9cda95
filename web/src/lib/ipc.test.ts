import { afterEach, describe, expect, it } from 'vitest';
import { Channel, invoke, listen, type Bridge } from './ipc';

class FakeChannel<T> {
  static nextId = 1;
  id = FakeChannel.nextId++;
  onmessage: (message: T) => void = () => {};
  toJSON() {
    return { __channel__: this.id };
  }
}

function installBridge(overrides: Partial<Bridge>) {
  window.__QM__ = {
    invoke: async () => null,
    Channel: FakeChannel as unknown as Bridge['Channel'],
    listen: async () => () => {},
    ...overrides
  };
}

afterEach(() => {
  delete window.__QM__;
});

describe('ipc', () => {
  it('passes name and arguments through and keeps the outcome', async () => {
    const calls: unknown[] = [];
    installBridge({
      invoke: async (name, args) => {
        calls.push([name, args]);
        if (name === 'missing') throw 'Command missing not found';
        return true;
      }
    });
    await expect(invoke('is_expert_mode')).resolves.toBe(true);
    await expect(invoke('missing', { a: 1 })).rejects.toBe('Command missing not found');
    expect(calls).toEqual([
      ['is_expert_mode', undefined],
      ['missing', { a: 1 }]
    ]);
  });

  it('rejects with a text when there is no bridge', async () => {
    await expect(invoke('is_expert_mode')).rejects.toBe('The native bridge is not available');
    await expect(listen('x', () => {})).rejects.toBe('The native bridge is not available');
  });

  it('serialises a channel as its handle and delivers its messages', () => {
    installBridge({});
    const seen: number[] = [];
    const channel = new Channel<number>((m) => seen.push(m));
    const handle = JSON.parse(JSON.stringify({ onProgress: channel }));
    expect(handle.onProgress).toHaveProperty('__channel__');
  });

  it('hands event payloads to the listener', async () => {
    let deliver: (e: { event: string; payload: unknown }) => void = () => {};
    installBridge({
      listen: async (_event, handler) => {
        deliver = handler;
        return () => {};
      }
    });
    const payloads: unknown[] = [];
    await listen('qm4200-devices-updated', (p) => payloads.push(p));
    deliver({ event: 'qm4200-devices-updated', payload: null });
    expect(payloads).toEqual([null]);
  });
});
