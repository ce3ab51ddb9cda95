import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppUpdate } from '$lib/appUpdate/checkForAppUpdate';
import { deferred } from '$lib/stores/fakeNetwork.test-helpers';
import { DEVICE_TICK_MS, startInterface, type StartupDeps } from './startup';

/** Start-up dependencies that record the order in which they are used. */
function recorder(answers: Record<string, unknown>, overrides: Partial<StartupDeps> = {}) {
  const log: string[] = [];
  // The native side's listeners: an event reaches those subscribed when it is emitted, no others.
  const listeners = new Set<() => void>();
  const deps: StartupDeps = {
    invoke: async <T>(name: string) => {
      log.push(`invoke ${name}`);
      const answer = answers[name];
      if (answer instanceof Error) throw answer;
      return answer as T;
    },
    listen: async (event, handler) => {
      log.push(`listen ${event}`);
      listeners.add(handler);
      return () => {
        listeners.delete(handler);
        log.push(`unlisten ${event}`);
      };
    },
    checkForAppUpdate: async () => {
      log.push('checkForAppUpdate');
      return null;
    },
    rediscover: async () => void log.push('rediscover'),
    fetchFirmwareManifest: async () => void log.push('fetchFirmwareManifest'),
    retryBooting: async () => void log.push('retryBooting'),
    checkHealth: async () => void log.push('checkHealth'),
    setExpert: (value) => void log.push(`expert ${value}`),
    offerUpdate: (update) => void log.push(`offer ${update.version}`),
    ...overrides
  };
  return { deps, log, deliver: () => listeners.forEach((handler) => handler()) };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('start-up of the interface', () => {
  it('with the policy "none" checks nothing and discovers at once, then starts the timer', async () => {
    const { deps, log } = recorder({ is_expert_mode: false, update_check_policy: 'none' });
    const stop = await startInterface(deps);
    expect(log).toEqual([
      'listen qm4200-devices-updated',
      'invoke is_expert_mode',
      'expert false',
      'invoke update_check_policy',
      'rediscover',
      'fetchFirmwareManifest'
    ]);
    expect(console.log).not.toHaveBeenCalledWith('Checking for updates...');
    stop();
  });

  it('with the policy "boot" holds discovery back until the pending update check ends', async () => {
    const check = deferred();
    const update: AppUpdate = { version: '0.6.0', currentVersion: '0.5.1' };
    const { deps, log, deliver } = recorder(
      { is_expert_mode: true, update_check_policy: 'boot' },
      {
        checkForAppUpdate: async () => {
          log.push('checkForAppUpdate');
          await check.promise;
          return update;
        }
      }
    );
    const started = startInterface(deps);
    await vi.advanceTimersByTimeAsync(5 * DEVICE_TICK_MS);
    // A change of the device list meanwhile does not start discovery either.
    deliver();
    await vi.advanceTimersByTimeAsync(DEVICE_TICK_MS);
    expect(log).toEqual([
      'listen qm4200-devices-updated',
      'invoke is_expert_mode',
      'expert true',
      'invoke update_check_policy',
      'checkForAppUpdate'
    ]);
    expect(console.log).toHaveBeenCalledWith('Checking for updates...');

    check.resolve();
    const stop = await started;
    expect(log.slice(5)).toEqual(['offer 0.6.0', 'rediscover', 'fetchFirmwareManifest']);
    stop();
  });

  it('ticks every second with the booting retry before the health check, and the event rediscovers', async () => {
    const { deps, log, deliver } = recorder({ is_expert_mode: false, update_check_policy: 'none' });
    const stop = await startInterface(deps);
    log.length = 0;
    await vi.advanceTimersByTimeAsync(DEVICE_TICK_MS - 1);
    expect(log).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(log).toEqual(['retryBooting', 'checkHealth']);
    deliver();
    await vi.advanceTimersByTimeAsync(DEVICE_TICK_MS);
    expect(log).toEqual(['retryBooting', 'checkHealth', 'rediscover', 'retryBooting', 'checkHealth']);

    log.length = 0;
    stop();
    await vi.advanceTimersByTimeAsync(5 * DEVICE_TICK_MS);
    expect(log).toEqual(['unlisten qm4200-devices-updated']);
  });

  it('reads the list again once started when it changed during the start-up, and not before', async () => {
    const { deps, log, deliver } = recorder(
      { is_expert_mode: false, update_check_policy: 'none' },
      {
        // A device resolved after the first reading of the list, while the manifest is read.
        fetchFirmwareManifest: async () => {
          log.push('fetchFirmwareManifest');
          deliver();
        }
      }
    );
    const stop = await startInterface(deps);
    await vi.advanceTimersByTimeAsync(0);
    const reads = log.flatMap((entry, i) => (entry === 'rediscover' ? [i] : []));
    expect(reads).toHaveLength(2);
    expect(reads[1]).toBeGreaterThan(log.indexOf('fetchFirmwareManifest'));
    stop();
  });

  it('logs a failed step and goes on, so polling still starts', async () => {
    const { deps, log } = recorder(
      { is_expert_mode: new Error('no bridge'), update_check_policy: 'none' },
      {
        rediscover: async () => {
          log.push('rediscover');
          throw new Error('get_discovered_qm4200 failed');
        }
      }
    );
    const stop = await startInterface(deps);
    expect(log).toEqual([
      'listen qm4200-devices-updated',
      'invoke is_expert_mode',
      'invoke update_check_policy',
      'rediscover',
      'fetchFirmwareManifest'
    ]);
    expect(console.error).toHaveBeenCalledTimes(2);
    log.length = 0;
    await vi.advanceTimersByTimeAsync(DEVICE_TICK_MS);
    expect(log).toEqual(['retryBooting', 'checkHealth']);
    stop();
  });

  it('keeps ticking when a tick fails', async () => {
    let failures = 0;
    const { deps, log } = recorder(
      { is_expert_mode: false, update_check_policy: 'none' },
      {
        retryBooting: async () => {
          log.push('retryBooting');
          failures++;
          throw new Error('boom');
        }
      }
    );
    const stop = await startInterface(deps);
    log.length = 0;
    await vi.advanceTimersByTimeAsync(2 * DEVICE_TICK_MS);
    expect(log).toEqual(['retryBooting', 'checkHealth', 'retryBooting', 'checkHealth']);
    expect(failures).toBe(2);
    stop();
  });
});
