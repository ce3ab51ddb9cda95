import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Device } from '$lib/device';
import {
  adoptVerifiedDevice,
  HOSTNAME_WAIT_MS,
  matchResetDevice,
  waitForDiscoveredDevice,
  waitForHostname
} from './reconnect';

type Fake = { host: string; info: { hostname: string; serial_number: string } };
const fake = (host: string, hostname: string, serial: string): Fake => ({
  host,
  info: { hostname, serial_number: serial }
});

describe('matchResetDevice', () => {
  const bySerial = fake('10.0.0.2:8080', 'QM4264R-000001', '7305519000022');
  const byName = fake('10.0.0.3:8080', 'QM4264R-000022', '7305519000099');
  it.each([
    ['hostname wins over an earlier serial match', [undefined, bySerial, byName], byName],
    ['the serial when no hostname matches', [null, bySerial], bySerial],
    ['nothing', [fake('a', 'b', 'c')], undefined],
    ['nothing in an empty list', [], undefined]
  ])('%s', (_name, devices, match) => {
    expect(matchResetDevice(devices as (Fake | undefined | null)[], 'QM4264R-000022', '7305519000022')).toBe(match);
  });
});

describe('the waits', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('waitForHostname opens the bare hostname every 2 s until it answers', async () => {
    const device = fake('QM4264R-000022', 'QM4264R-000022', '7305519000022') as Device;
    let tries = 0;
    const open = vi.fn(async (host: string) => {
      tries += 1;
      if (tries < 3) throw new Error('getaddrinfo ENOTFOUND');
      expect(host).toBe('QM4264R-000022');
      return device;
    });
    const found = waitForHostname('QM4264R-000022', '7305519000022', open);
    await vi.advanceTimersByTimeAsync(1_999);
    expect(open).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(2_001);
    expect(await found).toBe(device);
    expect(open).toHaveBeenCalledTimes(3);
  });

  it.each([
    ['the unit before its reset took effect', fake('QM4264R-000022', 'QM4264R-000001', '7305519000001'), false],
    ['another unit under the name', fake('QM4264R-000022', 'QM4264R-000099', '7305519000099'), false],
    ['the unit under its new name', fake('QM4264R-000022', 'QM4264R-000022', '7305519000001'), true],
    ['the unit with its new serial', fake('QM4264R-000022', 'QM4264R-000001', '7305519000022'), true]
  ])('waitForHostname and an answer at the new name from %s: taken %s', async (_case, answer, taken) => {
    const found = waitForHostname('QM4264R-000022', '7305519000022', async () => answer as unknown as Device);
    const outcome = taken
      ? expect(found).resolves.toBe(answer)
      : expect(found).rejects.toThrow(
          `Last error: QM4264R-000022 answered as ${answer.info.hostname} with serial ${answer.info.serial_number}`
        );
    await vi.advanceTimersByTimeAsync(HOSTNAME_WAIT_MS + 1);
    await outcome;
  });

  it('waitForHostname gives up after 180 s with the last error', async () => {
    const open = vi.fn(() => Promise.reject(new Error('Failed to fetch')));
    const found = waitForHostname('QM4264R-000022', '7305519000022', open);
    const outcome = expect(found).rejects.toThrow(
      'Timed out waiting for QM4264R-000022 to return after factory reset. Verify the device is powered, connected to the network, and discoverable by its new hostname. Last error: Failed to fetch'
    );
    await vi.advanceTimersByTimeAsync(HOSTNAME_WAIT_MS + 1);
    await outcome;
    // One try at the start and one after each full 2 s pause.
    expect(open.mock.calls.length).toBe(HOSTNAME_WAIT_MS / 2_000 + 1);
  });

  it('waitForHostname leaves out "Last error" when the failure had no message', async () => {
    const found = waitForHostname('QM4264R-000022', '7305519000022', () => Promise.reject(new Error('')));
    const outcome = expect(found).rejects.toThrow(/discoverable by its new hostname\.$/);
    await vi.advanceTimersByTimeAsync(HOSTNAME_WAIT_MS + 1);
    await outcome;
  });

  it('waitForDiscoveredDevice reads the store afresh each 500 ms and skips the ignored object', async () => {
    const old = fake('10.0.0.2:8080', 'QM4264R-000022', '7305519000022');
    const store = { selected: old as Fake | undefined, devices: [old] };
    const found = waitForDiscoveredDevice('QM4264R-000022', '7305519000022', old, store);
    await vi.advanceTimersByTimeAsync(1_000);
    // A fresh object for the same device counts, even with equal contents.
    const fresh = fake('10.0.0.2:8080', 'QM4264R-000022', '7305519000022');
    store.devices = [old, fresh];
    await vi.advanceTimersByTimeAsync(500);
    expect(await found).toBe(fresh);
  });

  it('waitForDiscoveredDevice gives up after 180 s', async () => {
    const store = { selected: undefined, devices: [] as Fake[] };
    const found = waitForDiscoveredDevice('QM4264R-000022', '7305519000022', undefined, store);
    const outcome = expect(found).rejects.toThrow(
      'Timed out waiting for QM4264R-000022 to appear in discovered devices after factory reset.'
    );
    await vi.advanceTimersByTimeAsync(HOSTNAME_WAIT_MS + 1);
    await outcome;
  });
});

describe('adoptVerifiedDevice', () => {
  it('puts the verified device first, drops its stale entries and selects it', () => {
    const previous = fake('10.0.0.2:8080', 'QM4264R-000001', '7305519000001');
    const sameHost = fake('QM4264R-000022', 'x', 'y');
    const sameName = fake('10.0.0.9:8080', 'QM4264R-000022', 'z');
    const sameSerial = fake('10.0.0.8:8080', 'w', '7305519000022');
    const other = fake('10.0.0.5:8080', 'QM4264R-000005', '7305519000005');
    const verified = fake('QM4264R-000022', 'QM4264R-000022', '7305519000022');
    const store = {
      selected: previous as Fake | undefined,
      devices: [previous, sameHost, other, sameName, sameSerial],
      bootingDevices: [
        { ips: [], hostname: 'QM4264R-000022', port: 8080 },
        { ips: [], hostname: 'QM4264R-000077', port: 8080 },
        { ips: [], hostname: 'QM4264R-000005', port: 8080 }
      ]
    };
    adoptVerifiedDevice(verified, previous.host, 'QM4264R-000077', store);
    expect(store.devices).toEqual([verified, other]);
    expect(store.devices[0]).toBe(verified);
    expect(store.bootingDevices.map((r) => r.hostname)).toEqual(['QM4264R-000005']);
    expect(store.selected).toBe(verified);
  });
});
