// The selection through a flow's reboot, on the page-wide store with the real polling: a device that
// misses three health polls is let go (and the switcher would then choose another), unless a flow (a
// firmware update, a factory reset) holds it.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Device } from '$lib/device';
import { createDevicePolling, MISSED_POLLS_LIMIT } from './devicePolling';
import { deviceStore } from './deviceStore.svelte';
import { FakeNetwork, info } from './fakeNetwork.test-helpers';

let net: FakeNetwork;

function polling() {
  return createDevicePolling<Device>({
    lists: deviceStore,
    listDiscovered: net.listDiscovered,
    resolveName: net.resolveName,
    open: net.open as unknown as (address: string) => Promise<Device>,
    isCalibrationRunning: () => false
  });
}

beforeEach(() => {
  net = new FakeNetwork();
  net.add('10.0.0.2:8080', { info: info('alpha', '7305519000101') });
  net.add('10.0.0.3:8080', { info: info('bravo', '7305519000102') });
  net.records = [
    { ips: ['10.0.0.2'], hostname: 'alpha', port: 8080 },
    { ips: ['10.0.0.3'], hostname: 'bravo', port: 8080 }
  ];
});
afterEach(() => {
  deviceStore.selected = undefined;
  deviceStore.devices = [];
  deviceStore.bootingDevices = [];
});

/** Alpha reboots: away for three health polls (it goes to Booting), then back. */
async function alphaAway(run: ReturnType<typeof polling>) {
  net.endpoints.get('10.0.0.2:8080')!.alive = false;
  for (let poll = 0; poll < MISSED_POLLS_LIMIT; poll++) await run.checkHealth();
  expect(deviceStore.bootingDevices.map((r) => r.hostname)).toEqual(['alpha']);
}

async function alphaBack(run: ReturnType<typeof polling>) {
  net.endpoints.get('10.0.0.2:8080')!.alive = true;
  await run.retryBooting();
  expect(deviceStore.devices.map((d) => d.info.hostname)).toEqual(['bravo', 'alpha']);
}

const selectedName = () => deviceStore.selected?.info.hostname;

/** Both devices listed, alpha selected and held by a flow, then away: the polling and the hold's end. */
async function alphaHeldAndAway() {
  const run = polling();
  await run.rediscover();
  const alpha = deviceStore.devices.find((d) => d.info.hostname === 'alpha')!;
  deviceStore.selected = alpha;
  const release = deviceStore.hold(alpha);
  await alphaAway(run);
  return { run, alpha, release };
}

describe('a device rebooting while the selection is on it', () => {
  it.each<[string, boolean, string | undefined]>([
    ['is let go when nothing holds it', false, undefined],
    ['stays selected while a flow holds it', true, 'alpha']
  ])('%s', async (_case, held, whileAway) => {
    const run = polling();
    await run.rediscover();
    deviceStore.selected = deviceStore.devices.find((d) => d.info.hostname === 'alpha');
    const release = held ? deviceStore.hold(deviceStore.selected!) : () => {};
    await alphaAway(run);
    expect(selectedName()).toBe(whileAway);
    // The switcher's automatic choice clears a selection when the list is empty, too.
    deviceStore.selected = undefined;
    expect(selectedName()).toBe(whileAway);
    await alphaBack(run);
    release();
    expect(selectedName()).toBe(whileAway);
  });

  it("ends with the unit's object from the list when the hold ends after it came back", async () => {
    const { run, alpha: before, release } = await alphaHeldAndAway();
    await alphaBack(run);
    release();
    expect(deviceStore.selected).not.toBe(before);
    expect(deviceStore.selected).toBe(deviceStore.devices.find((d) => d.info.hostname === 'alpha'));
  });

  it('lets go of the unit when the hold ends while it is still away', async () => {
    const { release } = await alphaHeldAndAway();
    release();
    expect(deviceStore.selected).toBeUndefined();
  });

  it('moves to another device the user chooses, and a later release leaves that choice alone', async () => {
    const { release } = await alphaHeldAndAway();
    const bravo = deviceStore.devices.find((d) => d.info.hostname === 'bravo')!;
    deviceStore.selected = bravo;
    release();
    expect(deviceStore.selected).toBe(bravo);
  });
});
