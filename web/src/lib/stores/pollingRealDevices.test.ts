// Device polling with the real device client against the simulated device and two bad peers on loopback:
// one that answers garbage and one that accepts connections but never answers.
import { createServer, type Server } from 'node:http';
import { createServer as createTcpServer, type Server as TcpServer, type Socket } from 'node:net';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { PATIENT_LIMIT_MS } from '$lib/device/timeouts.test-helpers';
import { Device } from '$lib/device';
import { startSimulator, type Simulator } from '$lib/device/simulator.test-helpers';
import { withTheDefaultTimeout } from '$lib/device/timeouts.test-helpers';
import { createDevicePolling, type DeviceLists } from './devicePolling';
import type { DiscoveredDevice } from './types';

let sim: Simulator;
let garbage: Server;
let silent: TcpServer;
const silentSockets: Socket[] = [];
let garbagePort = 0;
let silentPort = 0;

function listen(server: Server | TcpServer): Promise<number> {
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve((server.address() as { port: number }).port))
  );
}

beforeAll(async () => {
  sim = await startSimulator(['--serial', '7305519000321', '--hostname', 'bench-a']);
  garbage = createServer((_req, res) => {
    res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' });
    res.end('{"model": 42, "hostname": ["not", "a", "device"]}');
  });
  garbagePort = await listen(garbage);
  silent = createTcpServer((socket) => void silentSockets.push(socket));
  silentPort = await listen(silent);
});

afterAll(async () => {
  await sim?.stop();
  garbage?.close();
  for (const s of silentSockets) s.destroy();
  silent?.close();
});

// The peers are announced at a documentation address (the candidate rules refuse loopback ones); the
// opens below carry it to the loopback peers.
const ANNOUNCED_IP = '192.0.2.1';

/** `settled` collects the addresses whose open has ended, either way. */
function polling(lists: DeviceLists<Device>, records: () => DiscoveredDevice[], settled = new Set<string>()) {
  return createDevicePolling<Device>({
    lists,
    listDiscovered: async () => records(),
    // Names under .local would go to the machine's resolver; these tests stay on loopback.
    open: (address) =>
      !address.startsWith(`${ANNOUNCED_IP}:`)
        ? Promise.reject(new Error('no resolver here'))
        : Device.open(address.replace(ANNOUNCED_IP, '127.0.0.1'), { readonly: true }).finally(() =>
            settled.add(address)
          ),
    resolveName: async () => [],
    isCalibrationRunning: () => false
  });
}

describe('device polling against real peers', () => {
  // The silent peer is waited out: a limit a loaded machine's simulator answers within, short enough to wait.
  withTheDefaultTimeout(5_000);

  it('lists the device that answers well; garbage and silence go to booting, and the page keeps working', async () => {
    const lists: DeviceLists<Device> = { selected: undefined, devices: [], bootingDevices: [] };
    const records: DiscoveredDevice[] = [
      { ips: [ANNOUNCED_IP], hostname: 'bench-a', port: sim.port },
      { ips: [ANNOUNCED_IP], hostname: 'garbage', port: garbagePort },
      { ips: [ANNOUNCED_IP], hostname: 'silent', port: silentPort }
    ];
    const p = polling(lists, () => records);
    await p.rediscover();
    expect(lists.devices.map((d) => [d.info.hostname, d.info.serial_number])).toEqual([['bench-a', '7305519000321']]);
    expect(lists.bootingDevices.map((r) => r.hostname).sort()).toEqual(['garbage', 'silent']);

    await p.retryBooting();
    expect(lists.devices).toHaveLength(1);
    expect(lists.bootingDevices).toHaveLength(2);
  });

  it('opens the records side by side: a silent device holds up no other', async () => {
    const lists: DeviceLists<Device> = { selected: undefined, devices: [], bootingDevices: [] };
    const records: DiscoveredDevice[] = [
      { ips: [ANNOUNCED_IP], hostname: 'silent', port: silentPort },
      { ips: [ANNOUNCED_IP], hostname: 'bench-a', port: sim.port }
    ];
    const since = Math.max(0, ...(await sim.requests()).map((r) => r.seq));
    const settled = new Set<string>();
    const rediscovered = polling(lists, () => records, settled).rediscover();
    // One after the other, the device would be asked only once the call to the silent one had ended.
    await vi.waitFor(
      async () => expect((await sim.requests()).some((r) => r.seq > since && r.path === '/management/info')).toBe(true),
      { timeout: PATIENT_LIMIT_MS, interval: 20 }
    );
    expect(settled.has(`${ANNOUNCED_IP}:${silentPort}`)).toBe(false);
    await rediscovered;
    expect(lists.devices.map((d) => d.info.hostname)).toEqual(['bench-a']);
    expect(settled.has(`${ANNOUNCED_IP}:${silentPort}`)).toBe(true);
  });

  it('sends a device that goes down to booting after three polls and takes it back when it returns', async () => {
    const lists: DeviceLists<Device> = { selected: undefined, devices: [], bootingDevices: [] };
    const records: DiscoveredDevice[] = [{ ips: [ANNOUNCED_IP], hostname: 'bench-a', port: sim.port }];
    const p = polling(lists, () => records);
    await p.rediscover();
    lists.selected = lists.devices[0];
    await sim.control('POST', '/down');
    try {
      for (let i = 0; i < 3; i++) await p.checkHealth();
      expect(lists.devices).toEqual([]);
      expect(lists.bootingDevices.map((r) => r.hostname)).toEqual(['bench-a']);
      expect(lists.selected).toBeUndefined();
    } finally {
      await sim.control('POST', '/up');
    }
    await p.retryBooting();
    expect(lists.devices.map((d) => d.info.hostname)).toEqual(['bench-a']);
    expect(lists.bootingDevices).toEqual([]);
  });
});
