import { beforeEach, describe, expect, it, vi } from 'vitest';
import { PATIENT_LIMIT_MS } from '$lib/device/timeouts.test-helpers';
import { CONCURRENT_OPENS, createDevicePolling, type DeviceLists } from './devicePolling';
import { deferred, FakeDevice, FakeNetwork, info } from './fakeNetwork.test-helpers';

let net: FakeNetwork;
let lists: DeviceLists<FakeDevice>;
let calibrating: boolean;

function polling() {
  return createDevicePolling<FakeDevice>({
    lists,
    listDiscovered: net.listDiscovered,
    open: net.open,
    resolveName: net.resolveName,
    isCalibrationRunning: () => calibrating
  });
}

beforeEach(() => {
  net = new FakeNetwork();
  lists = { selected: undefined, devices: [], bootingDevices: [] };
  calibrating = false;
});

const hostnames = () => lists.devices.map((d) => d.info.hostname);

describe('rediscover', () => {
  it('lists a device announced under IPv4, IPv6 and its name once, under the address that answered first', async () => {
    net.add('10.0.0.2:8080', { info: info('bench', '7305519000100'), delayMs: 30 });
    net.add('[fe80::2]:8080', { info: info('bench', '7305519000100'), delayMs: 5 });
    net.add('bench.local:8080', { info: info('bench', '7305519000100'), delayMs: 60 });
    net.records = [{ ips: ['10.0.0.2', 'fe80::2'], hostname: 'bench', port: 8080 }];
    await polling().rediscover();
    expect(lists.devices.map((d) => d.host)).toEqual(['[fe80::2]:8080']);
    expect(lists.bootingDevices).toEqual([]);
  });

  it('merges two records of one serial number: one device, and the other record is not booting', async () => {
    net.add('10.0.0.2:8080', { info: info('bench', '7305519000100'), delayMs: 5 });
    net.add('10.0.0.3:8080', { info: info('bench', '7305519000100'), delayMs: 20 });
    net.records = [
      { ips: ['10.0.0.2'], hostname: 'bench', port: 8080 },
      { ips: ['10.0.0.3'], hostname: 'bench-2', port: 8080 }
    ];
    await polling().rediscover();
    expect(lists.devices.map((d) => d.host)).toEqual(['10.0.0.2:8080']);
    expect(lists.bootingDevices).toEqual([]);
  });

  it('keeps the first to answer of two devices claiming one serial number', async () => {
    net.add('10.0.0.2:8080', { info: info('alpha', '7305519000100'), delayMs: 40 });
    net.add('10.0.0.3:8080', { info: info('beta', '7305519000100'), delayMs: 5 });
    net.records = [
      { ips: ['10.0.0.2'], hostname: 'alpha', port: 8080 },
      { ips: ['10.0.0.3'], hostname: 'beta', port: 8080 }
    ];
    await polling().rediscover();
    expect(hostnames()).toEqual(['beta']);
    // alpha answered, so it is not booting either; it is merged away.
    expect(lists.bootingDevices).toEqual([]);
  });

  it('books records that answer nothing (or garbage) as booting and keeps them out of the list', async () => {
    net.add('10.0.0.2:8080', { info: info('good', '7305519000100') });
    net.records = [
      { ips: ['10.0.0.2'], hostname: 'good', port: 8080 },
      { ips: ['10.0.0.9'], hostname: 'silent', port: 8080 }
    ];
    await polling().rediscover();
    expect(hostnames()).toEqual(['good']);
    expect(lists.bootingDevices.map((r) => r.hostname)).toEqual(['silent']);
    expect(net.opens.toSorted()).toEqual(['10.0.0.2:8080', '10.0.0.9:8080']);
    // The name only of the record whose addresses failed, and through the native side.
    expect(net.resolved).toEqual(['silent.local']);
  });

  it('replaces the device objects and points the selection at the new object of the same device', async () => {
    net.add('10.0.0.2:8080', { info: info('bench', '7305519000100') });
    net.records = [{ ips: ['10.0.0.2'], hostname: 'bench', port: 8080 }];
    const p = polling();
    await p.rediscover();
    const first = lists.devices[0];
    lists.selected = first;
    await p.rediscover();
    expect(lists.devices[0]).not.toBe(first);
    expect(lists.selected).toBe(lists.devices[0]);

    net.records = [];
    await p.rediscover();
    expect(lists.devices).toEqual([]);
    expect(lists.selected).toBeUndefined();
  });

  it('moves the selection off an address that stopped answering when the device is announced again', async () => {
    const first = net.add('10.0.0.2:8080', { info: info('bench', '7305519000100') });
    net.add('10.0.0.3:8080', { info: info('bench', '7305519000100'), delayMs: 20 });
    net.records = [{ ips: ['10.0.0.2', '10.0.0.3'], hostname: 'bench', port: 8080 }];
    const p = polling();
    await p.rediscover();
    lists.selected = lists.devices[0];
    expect(lists.selected.host).toBe('10.0.0.2:8080');

    // The first address goes silent; a changed announcement arrives before three polls have failed.
    first.alive = false;
    await p.checkHealth();
    await p.rediscover();
    expect(lists.devices.map((d) => d.host)).toEqual(['10.0.0.3:8080']);
    expect(lists.selected).toBe(lists.devices[0]);

    // The health poll now watches the object the pages work on.
    await p.checkHealth();
    expect(lists.selected.polls).toBe(1);
    expect(p.missedPolls.has('bench')).toBe(false);
  });

  it('lets go of a selection that this round could not open, so the switcher can choose a device that answers', async () => {
    net.add('10.0.0.2:8080', { info: info('bench', '7305519000100') });
    net.add('10.0.0.3:8080', { info: info('spare', '7305519000200') });
    net.records = [
      { ips: ['10.0.0.2'], hostname: 'bench', port: 8080 },
      { ips: ['10.0.0.3'], hostname: 'spare', port: 8080 }
    ];
    const p = polling();
    await p.rediscover();
    lists.selected = lists.devices.find((d) => d.info.hostname === 'bench');
    // The selected device goes down and a change event comes before three polls have failed: it
    // waits under Booting, where no health poll reaches it, so a selection left on it would stay.
    net.endpoints.get('10.0.0.2:8080')!.alive = false;
    await p.rediscover();
    expect(hostnames()).toEqual(['spare']);
    expect(lists.bootingDevices.map((r) => r.hostname)).toEqual(['bench']);
    expect(lists.selected).toBeUndefined();
  });

  it('clears the busy flag when the native list fails, so the next call runs', async () => {
    net.listFailure = new Error('router gone');
    const p = polling();
    await expect(p.rediscover()).rejects.toThrow('router gone');
    net.listFailure = undefined;
    net.add('10.0.0.2:8080', { info: info('bench', '7305519000100') });
    net.records = [{ ips: ['10.0.0.2'], hostname: 'bench', port: 8080 }];
    await p.rediscover();
    expect(hostnames()).toEqual(['bench']);
  });
});

const patiently = { timeout: PATIENT_LIMIT_MS, interval: 5 };

describe('the busy flag', () => {
  it('drops work that overlaps a running operation; a dropped list reading runs once when it ends', async () => {
    net.add('10.0.0.2:8080', { info: info('bench', '7305519000100') });
    net.records = [{ ips: ['10.0.0.2'], hostname: 'bench', port: 8080 }];
    lists.bootingDevices = [{ ips: ['10.0.0.7'], hostname: 'late', port: 8080 }];
    const hold = deferred();
    net.gate = hold.promise;
    const p = polling();

    const running = p.rediscover();
    await Promise.resolve();
    await p.rediscover();
    await p.retryBooting();
    await p.checkHealth();
    expect(net.listCalls).toBe(1);

    net.gate = undefined;
    hold.resolve();
    await running;
    // The list changed while the round ran: it is read again at once, not at the next tick, and once.
    await vi.waitFor(() => expect(net.listCalls).toBe(2), patiently);
    await vi.waitFor(() => expect(lists.devices.map((d) => d.host)).toEqual(['10.0.0.2:8080']), patiently);
    await vi.waitFor(() => expect(net.inFlight).toBe(0), patiently);
    await new Promise((r) => setTimeout(r, 0)); // the round's end runs on from the last open
    expect(net.listCalls).toBe(2);
    const opensBefore = net.opens.length;
    await p.rediscover(); // the flag is free again
    expect(net.listCalls).toBe(3);
    expect(net.opens.length).toBeGreaterThan(opensBefore);
  });
});

describe('retryBooting', () => {
  it('adds devices that answer now after the existing ones, merged by serial number', async () => {
    const p = polling();
    net.add('10.0.0.2:8080', { info: info('alpha', '7305519000100') });
    net.records = [{ ips: ['10.0.0.2'], hostname: 'alpha', port: 8080 }];
    await p.rediscover();
    const alpha = lists.devices[0];
    lists.bootingDevices = [
      { ips: ['10.0.0.3'], hostname: 'beta', port: 8080 },
      { ips: ['10.0.0.4'], hostname: 'alpha-2', port: 8080 },
      { ips: ['10.0.0.5'], hostname: 'gamma', port: 8080 }
    ];
    net.add('10.0.0.3:8080', { info: info('beta', '7305519000200') });
    net.add('10.0.0.4:8080', { info: info('alpha', '7305519000100') });
    await p.retryBooting();
    expect(lists.devices[0]).toBe(alpha);
    expect(hostnames()).toEqual(['alpha', 'beta']);
    expect(lists.bootingDevices.map((r) => r.hostname)).toEqual(['gamma']);
  });

  // A device back from a reboot at a new address: its booting record still names the old one, which
  // stays silent for a whole time-out at every retry; the change event must not wait for that.
  it('gives up a retry for a list change, and lists the device at its new address while the old one hangs', async () => {
    lists.bootingDevices = [{ ips: ['10.0.0.2'], hostname: 'bench', port: 8080 }];
    const oldAddress = deferred();
    const open = net.open;
    const p = createDevicePolling<FakeDevice>({
      lists,
      listDiscovered: net.listDiscovered,
      open: (address) => (address === '10.0.0.2:8080' ? oldAddress.promise.then(() => open(address)) : open(address)),
      resolveName: net.resolveName,
      isCalibrationRunning: () => false
    });
    const retry = p.retryBooting();
    net.add('10.0.0.12:8080', { info: info('bench', '7305519000100') });
    net.records = [{ ips: ['10.0.0.2', '10.0.0.12'], hostname: 'bench', port: 8080 }];
    const reading = p.rediscover();
    expect(net.listCalls).toBe(1);
    await vi.waitFor(() => expect(lists.devices.map((d) => d.host)).toEqual(['10.0.0.12:8080']), patiently);
    expect(lists.bootingDevices).toEqual([]);
    oldAddress.resolve();
    await Promise.all([retry, reading]);
    // The given-up retry writes nothing when it ends.
    expect(lists.devices.map((d) => d.host)).toEqual(['10.0.0.12:8080']);
    expect(lists.bootingDevices).toEqual([]);
  });

  it('gives up a health poll for a list change: the list is read at once, and the late poll counts nothing', async () => {
    net.add('10.0.0.5:8080', { info: info('old', '7305519000300') });
    net.records = [{ ips: ['10.0.0.5'], hostname: 'old', port: 8080 }];
    const p = polling();
    await p.rediscover();
    const poll = deferred();
    lists.devices[0].management.info = () => poll.promise.then(() => Promise.reject(new Error('timed out')));
    const health = p.checkHealth();

    // A device is announced while the poll waits for a silent address.
    net.add('10.0.0.2:8080', { info: info('bench', '7305519000100') });
    net.records = [...net.records, { ips: ['10.0.0.2'], hostname: 'bench', port: 8080 }];
    await p.rediscover();
    expect(net.listCalls).toBe(2);
    expect(hostnames().toSorted()).toEqual(['bench', 'old']);
    poll.resolve();
    await health;
    expect(p.missedPolls.size).toBe(0);
    expect(hostnames().toSorted()).toEqual(['bench', 'old']);
  });

  it('does nothing without booting records', async () => {
    await polling().retryBooting();
    expect(net.opens).toEqual([]);
  });
});

describe('checkHealth', () => {
  async function start(...names: string[]) {
    const p = polling();
    const endpoints = names.map((name, i) => {
      const address = `10.0.0.${i + 2}:8080`;
      net.records.push({ ips: [`10.0.0.${i + 2}`], hostname: name, port: 8080 });
      return net.add(address, { info: info(name, `730551900010${i}`) });
    });
    await p.rediscover();
    return { p, endpoints };
  }

  it('sends a device that misses three polls to booting and clears a selection that has nowhere to go', async () => {
    const { p, endpoints } = await start('alpha', 'beta');
    lists.selected = lists.devices.find((d) => d.info.hostname === 'beta');
    endpoints[1].alive = false;

    await p.checkHealth();
    await p.checkHealth();
    expect(hostnames()).toEqual(['alpha', 'beta']);
    expect(p.missedPolls.get('beta')).toBe(2);
    expect(net.listCalls).toBe(1);

    await p.checkHealth();
    expect(hostnames()).toEqual(['alpha']);
    expect(lists.bootingDevices.map((r) => r.hostname)).toEqual(['beta']);
    expect(lists.selected).toBeUndefined();

    // Back from its reboot: the next booting retry brings it back.
    endpoints[1].alive = true;
    await p.retryBooting();
    expect(hostnames()).toEqual(['alpha', 'beta']);
    expect(lists.bootingDevices).toEqual([]);
  });

  it('rebinds the selection by hostname to the reopened device', async () => {
    const { p, endpoints } = await start('alpha', 'beta');
    const old = lists.devices.find((d) => d.info.hostname === 'alpha')!;
    lists.selected = old;
    endpoints[0].alive = false;
    await p.checkHealth();
    await p.checkHealth();
    // It answers again by the time it is re-resolved, but only a reopen replaces the object.
    let polls = 0;
    const originalInfo = old.management.info;
    old.management.info = () => (++polls, Promise.reject(new Error('timed out')));
    endpoints[0].alive = true;
    await p.checkHealth();
    old.management.info = originalInfo;

    expect(hostnames()).toEqual(['beta', 'alpha']); // healthy first, then reopened
    expect(lists.selected).not.toBe(old);
    expect(lists.selected).toBe(lists.devices[1]);
    expect(lists.selected?.info.hostname).toBe('alpha');
    expect(p.missedPolls.has('alpha')).toBe(false);
  });

  it('drops a failing device that the native list no longer has', async () => {
    const { p, endpoints } = await start('alpha', 'beta');
    endpoints[0].alive = false;
    net.records = net.records.filter((r) => r.hostname !== 'alpha');
    for (let i = 0; i < 3; i++) await p.checkHealth();
    expect(hostnames()).toEqual(['beta']);
    expect(lists.bootingDevices).toEqual([]);
  });

  it('a successful poll resets the count', async () => {
    const { p, endpoints } = await start('alpha');
    endpoints[0].alive = false;
    await p.checkHealth();
    await p.checkHealth();
    endpoints[0].alive = true;
    await p.checkHealth();
    endpoints[0].alive = false;
    await p.checkHealth();
    await p.checkHealth();
    expect(hostnames()).toEqual(['alpha']);
    expect(p.missedPolls.get('alpha')).toBe(2);
  });

  it('is suspended while a calibration runs', async () => {
    const { p, endpoints } = await start('alpha');
    endpoints[0].alive = false;
    calibrating = true;
    for (let i = 0; i < 5; i++) await p.checkHealth();
    expect(lists.devices[0].polls).toBe(0);
    expect(p.missedPolls.size).toBe(0);
  });

  it('replaces an earlier booting record of the same hostname', async () => {
    const { p, endpoints } = await start('alpha');
    lists.bootingDevices = [
      { ips: ['10.0.0.50'], hostname: 'alpha', port: 8080 },
      { ips: ['10.0.0.51'], hostname: 'other', port: 8080 }
    ];
    endpoints[0].alive = false;
    // Keep the booting retry out of it: only health checks run here.
    for (let i = 0; i < 3; i++) await p.checkHealth();
    expect(lists.bootingDevices.map((r) => `${r.hostname}@${r.ips[0]}`)).toEqual(['other@10.0.0.51', 'alpha@10.0.0.2']);
  });
});

describe('a peer announcing a thousand services beside one device', () => {
  const flood = Array.from({ length: 1000 }, (_, i) => ({
    ips: ['10.77.0.40'],
    hostname: `flood-${String(i + 1).padStart(4, '0')}`,
    port: 8080
  }));
  const device = { ips: ['10.77.0.21'], hostname: 'QM4264R-000301', port: 8080 };
  const timesOpened = (address: string) => net.opens.filter((a) => a === address).length;

  beforeEach(() => {
    net.add('10.77.0.21:8080', { info: info('QM4264R-000301', '7305519000301') });
  });

  it.each([
    ['rediscover', (p: ReturnType<typeof polling>) => p.rediscover()],
    ['retryBooting', (p: ReturnType<typeof polling>) => p.retryBooting()]
  ])('%s opens each address once, a few at a time, and still finds the device', async (_, round) => {
    net.records = [...flood, device];
    lists.bootingDevices = [...flood, device];
    await round(polling());

    expect(hostnames()).toEqual(['QM4264R-000301']);
    expect(lists.bootingDevices).toHaveLength(1000);
    expect(timesOpened('10.77.0.40:8080')).toBe(1);
    expect(net.opens).toHaveLength(new Set(net.opens).size);
    expect(net.maxInFlight).toBeLessThanOrEqual(CONCURRENT_OPENS);
    expect(net.maxInFlight).toBeGreaterThan(1);
  });

  it('opens a record not seen failing before the ones already booting', async () => {
    lists.bootingDevices = [...flood];
    net.records = [...flood, device];
    await polling().rediscover();
    expect(hostnames()).toEqual(['QM4264R-000301']);
    expect(net.opens.indexOf('10.77.0.21:8080')).toBe(0);
  });
});

describe('names of a record', () => {
  const record = { ips: ['10.0.0.2'], hostname: 'bench-2', port: 8081 };

  it.each([
    {
      case: 'the announced address answers: no name is resolved',
      endpoints: { '10.0.0.2:8081': 'bench' },
      names: { 'bench-2.local': ['10.0.0.7'] },
      host: '10.0.0.2:8081',
      resolved: []
    },
    {
      case: 'the address fails: the names are resolved natively and opened at what they lead to',
      endpoints: { '10.0.0.7:8081': 'bench' },
      names: { 'bench.local': ['10.0.0.7'] },
      host: '10.0.0.7:8081',
      resolved: ['bench-2.local', 'bench.local']
    },
    {
      case: 'a name leads to the address that already failed: nothing more is opened',
      endpoints: {},
      names: { 'bench-2.local': ['10.0.0.2'] },
      host: undefined,
      resolved: ['bench-2.local', 'bench.local']
    },
    {
      case: 'a name leads to this machine: never opened, even if the native side let it through',
      endpoints: { '127.0.0.1:8081': 'bench', '[::ffff:7f00:1]:8081': 'bench' },
      names: { 'bench-2.local': ['127.0.0.1', '::ffff:127.0.0.1', '0.1.2.3'] },
      host: undefined,
      resolved: ['bench-2.local', 'bench.local']
    }
  ])('$case', async ({ endpoints, names, host, resolved }) => {
    for (const [address, hostname] of Object.entries(endpoints))
      net.add(address, { info: info(hostname, '7305519000100') });
    net.names = new Map(Object.entries(names));
    net.records = [record];
    await polling().rediscover();
    expect(lists.devices.map((d) => d.host)).toEqual(host ? [host] : []);
    expect(net.resolved.toSorted()).toEqual(resolved);
    expect(net.opens.filter((a) => !a.startsWith('10.'))).toEqual([]);
    expect(net.opens.every((a) => /^[0-9.:[\]a-f]+$/.test(a))).toBe(true);
  });

  it('resolves a name shared by many records once per round', async () => {
    net.records = Array.from({ length: 20 }, (_, i) => ({
      ips: [`10.0.1.${i + 1}`],
      hostname: `bench-${i + 1}`,
      port: 8080
    }));
    await polling().rediscover();
    expect(net.resolved.filter((n) => n === 'bench.local')).toHaveLength(1);
  });
});

describe('a device that answers', () => {
  it('is listed as it opens, while a silent record of the same round still waits', async () => {
    net.add('10.0.0.2:8080', { info: info('fast', '7305519000100') });
    const silent = deferred();
    net.records = [
      { ips: ['10.0.0.2'], hostname: 'fast', port: 8080 },
      { ips: ['10.0.0.9'], hostname: 'silent', port: 8080 }
    ];
    const open = net.open;
    const p = createDevicePolling<FakeDevice>({
      lists,
      listDiscovered: net.listDiscovered,
      open: async (address) => (address === '10.0.0.9:8080' ? silent.promise.then(() => open(address)) : open(address)),
      resolveName: net.resolveName,
      isCalibrationRunning: () => false
    });
    const round = p.rediscover();
    await vi.waitFor(() => expect(hostnames()).toEqual(['fast']), patiently);
    lists.selected = lists.devices[0];
    silent.resolve();
    await round;
    expect(hostnames()).toEqual(['fast']);
    expect(lists.selected?.info.hostname).toBe('fast');
    expect(lists.bootingDevices.map((r) => r.hostname)).toEqual(['silent']);
  });

  it('takes the place of its old object during the round, before those not reopened yet', async () => {
    net.add('10.0.0.2:8080', { info: info('alpha', '7305519000100') });
    net.add('10.0.0.3:8080', { info: info('beta', '7305519000200') });
    net.records = [
      { ips: ['10.0.0.2'], hostname: 'alpha', port: 8080 },
      { ips: ['10.0.0.3'], hostname: 'beta', port: 8080 }
    ];
    const p = polling();
    await p.rediscover();
    const [alpha, beta] = lists.devices;
    lists.selected = beta;
    const held = deferred();
    const open = net.open;
    const seen: string[][] = [];
    const q = createDevicePolling<FakeDevice>({
      lists,
      listDiscovered: net.listDiscovered,
      open: async (address) => (address === '10.0.0.2:8080' ? held.promise.then(() => open(address)) : open(address)),
      resolveName: net.resolveName,
      isCalibrationRunning: () => false
    });
    const round = q.rediscover();
    await vi.waitFor(() => expect(lists.devices[0].info.hostname).toBe('beta'), patiently);
    expect(lists.devices[0]).not.toBe(beta);
    seen.push(hostnames());
    expect(lists.devices[1]).toBe(alpha);
    expect(lists.selected).toBe(lists.devices[0]);
    held.resolve();
    await round;
    expect(seen).toEqual([['beta', 'alpha']]);
    expect(hostnames()).toEqual(['beta', 'alpha']);
    expect(lists.devices[1]).not.toBe(alpha);
  });
});

describe('a burst of announcements', () => {
  it('opens, after a round during which the list changed, only the records that are new or changed', async () => {
    let clock = 0;
    const p = createDevicePolling<FakeDevice>({
      lists,
      listDiscovered: net.listDiscovered,
      open: net.open,
      resolveName: net.resolveName,
      isCalibrationRunning: () => false,
      now: () => clock
    });
    for (const n of [1, 2, 3]) net.add(`10.0.0.${n}:8080`, { info: info(`d${n}`, `730551900010${n}`) });
    net.add('10.0.0.12:8080', { info: info('d2', '7305519000102') });
    net.records = [
      { ips: ['10.0.0.1'], hostname: 'd1', port: 8080 },
      { ips: ['10.0.0.2'], hostname: 'd2', port: 8080 }
    ];
    const hold = deferred();
    net.gate = hold.promise;
    const first = p.rediscover();
    // While it runs, d3 is announced and d2 gains an address: both change events find the flag set.
    net.records = [
      { ips: ['10.0.0.1'], hostname: 'd1', port: 8080 },
      { ips: ['10.0.0.2', '10.0.0.12'], hostname: 'd2', port: 8080 },
      { ips: ['10.0.0.3'], hostname: 'd3', port: 8080 }
    ];
    await p.rediscover();
    net.gate = undefined;
    hold.resolve();
    await first;
    const d1 = lists.devices.find((d) => d.info.hostname === 'd1');
    await vi.waitFor(() => expect(hostnames().toSorted()).toEqual(['d1', 'd2', 'd3']), patiently);
    await vi.waitFor(() => expect(net.inFlight).toBe(0), patiently);
    expect(net.opens.filter((a) => a === '10.0.0.1:8080')).toHaveLength(1);
    expect(net.opens.filter((a) => a === '10.0.0.2:8080')).toHaveLength(2);
    expect(lists.devices.find((d) => d.info.hostname === 'd1')).toBe(d1);

    // Later, a reading of the list opens every record again.
    clock += 5000;
    await p.rediscover();
    expect(net.opens.filter((a) => a === '10.0.0.1:8080')).toHaveLength(2);
  });
});

describe('devices that open together', () => {
  it('are shown in one change of the list, not one change each', async () => {
    const shown: number[] = [];
    let devices: FakeDevice[] = [];
    const counted: DeviceLists<FakeDevice> = {
      selected: undefined,
      bootingDevices: [],
      get devices() {
        return devices;
      },
      set devices(next) {
        devices = next;
        shown.push(next.length);
      }
    };
    lists = counted;
    net.records = Array.from({ length: 20 }, (_, i) => ({
      ips: [`10.0.2.${i + 1}`],
      hostname: `d${i + 1}`,
      port: 8080
    }));
    for (const [i, r] of net.records.entries())
      net.add(`${r.ips[0]}:8080`, { info: info(r.hostname, `73055190002${String(i).padStart(2, '0')}`) });
    const hold = deferred();
    net.gate = hold.promise;
    const round = polling().rediscover();
    hold.resolve();
    await round;
    expect(hostnames()).toHaveLength(20);
    // Opened in one turn: at most one change while the round ran, then the round's own.
    expect(shown.length).toBeLessThanOrEqual(2);
    expect(shown.at(-1)).toBe(20);
  });
});
