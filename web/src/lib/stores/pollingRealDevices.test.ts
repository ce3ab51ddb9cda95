// Device polling with the real device client against the simulated device and two bad peers on loopback:
// one that answers garbage and one that accepts connections but never answers.
import { createServer, type Server } from 'node:http';
import { createServer as createTcpServer, type Server as TcpServer, type Socket } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Device } from '$lib/device';
import { startSimulator, type Simulator } from '$lib/device/test-simulator';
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

function polling(lists: DeviceLists<Device>, records: () => DiscoveredDevice[]) {
  return createDevicePolling<Device>({
    lists,
    listDiscovered: async () => records(),
    // Names under .local would go to the machine's resolver; these tests stay on loopback.
    open: (address) =>
      address.includes('.local') ? Promise.reject(new Error('no resolver here')) : Device.open(address, { readonly: true }),
    isCalibrationRunning: () => false
  });
}

describe('device polling against real peers', () => {
  it('lists the device that answers well; garbage and silence go to booting, and the page keeps working', async () => {
    const lists: DeviceLists<Device> = { selected: undefined, devices: [], bootingDevices: [] };
    const records: DiscoveredDevice[] = [
      { ips: ['127.0.0.1'], hostname: 'bench-a', port: sim.port },
      { ips: ['127.0.0.1'], hostname: 'garbage', port: garbagePort },
      { ips: ['127.0.0.1'], hostname: 'silent', port: silentPort }
    ];
    const p = polling(lists, () => records);
    const started = Date.now();
    await p.rediscover();
    expect(Date.now() - started).toBeLessThan(3000); // opens run side by side under the 1 s time-out
    expect(lists.devices.map((d) => [d.info.hostname, d.info.serial_number])).toEqual([['bench-a', '7305519000321']]);
    expect(lists.bootingDevices.map((r) => r.hostname).sort()).toEqual(['garbage', 'silent']);

    await p.retryBooting();
    expect(lists.devices).toHaveLength(1);
    expect(lists.bootingDevices).toHaveLength(2);
  });

  it('sends a device that goes down to booting after three polls and takes it back when it returns', async () => {
    const lists: DeviceLists<Device> = { selected: undefined, devices: [], bootingDevices: [] };
    const records: DiscoveredDevice[] = [{ ips: ['127.0.0.1'], hostname: 'bench-a', port: sim.port }];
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
