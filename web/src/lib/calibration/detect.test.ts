import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { detectInstruments } from './detect';
import { installFakeInstrumentBridge, type FakeInstrumentBridge } from './fakeInstrumentBridge.test-helpers';
import { Bk2831eInstrument, Hm310pInstrument, RelayBoardInstrument } from './instruments';
import { calibrationStore, createPhaseReporter, PHASE_INDEX, resetCalibrationStore } from './store.svelte';

type Kind = 'board' | 'psu' | 'dmm';

const CONNECT: Record<string, { kind: Kind; context: string }> = {
  connect_relay_board: { kind: 'board', context: 'connect relay board: ' },
  connect_hm310p: { kind: 'psu', context: 'connect HM310P: ' },
  connect_bk2831e: { kind: 'dmm', context: 'connect BK2831E: ' }
};
const DISCONNECT: Record<string, Kind> = {
  disconnect_relay_board: 'board',
  disconnect_hm310p: 'psu',
  disconnect_bk2831e: 'dmm'
};

/**
 * A bench behind the fake bridge: which instrument answers on which port, and the native slots, which
 * a connect fills only on success (and empties otherwise) and a disconnect empties.
 */
function installBench(ports: Record<string, Kind | 'silent'>) {
  // A throw inside an answer rejects the invoke with the thrown text, as the native side does.
  const bridge = installFakeInstrumentBridge();
  const connected = new Map<Kind, string>();
  bridge.results.list_serial_ports = (args: { prefix: string }) =>
    Object.keys(ports)
      .filter((p) => p.startsWith(args.prefix))
      .sort();
  for (const [command, { kind, context }] of Object.entries(CONNECT)) {
    bridge.results[command] = (args: { path: string }) => {
      connected.delete(kind);
      if (ports[args.path] !== kind) throw `${context}no answer on ${args.path}`;
      connected.set(kind, args.path);
      return null;
    };
  }
  for (const [command, kind] of Object.entries(DISCONNECT)) {
    bridge.results[command] = () => {
      connected.delete(kind);
      return null;
    };
  }
  return { bridge, connected };
}

// The log up to the supply's probe, and up to the multimeter's.
const TO_SUPPLY = [
  'info Detecting relay board...',
  'info Relay board connected',
  'info Detecting HM310P power supply...'
];
const TO_MULTIMETER = [
  ...TO_SUPPLY,
  'info HM310P power supply connected',
  'info Detecting BK Precision 2831E multimeter...'
];

const logs = () => calibrationStore.logs.map((e) => `${e.level} ${e.message}`);
const connects = (bridge: FakeInstrumentBridge) =>
  bridge.calls.filter((c) => c.name.startsWith('connect_')).map((c) => `${c.name} ${c.args?.path}`);

beforeEach(() => resetCalibrationStore());
afterEach(() => {
  delete window.__QM__;
});

async function detect() {
  return detectInstruments({}, createPhaseReporter(PHASE_INDEX.setup));
}

describe('detectInstruments', () => {
  it('two USB ports with the supply on the second: the multimeter probe tries only the first', async () => {
    const { bridge, connected } = installBench({
      '/dev/ttyACM0': 'board',
      '/dev/ttyUSB0': 'dmm',
      '/dev/ttyUSB1': 'psu',
      '/dev/ttyS0': 'silent'
    });
    const found = await detect();

    expect(found.board).toBeInstanceOf(RelayBoardInstrument);
    expect(found.psu).toBeInstanceOf(Hm310pInstrument);
    expect(found.dmm).toBeInstanceOf(Bk2831eInstrument);
    expect(connects(bridge)).toEqual([
      'connect_relay_board /dev/ttyACM0',
      'connect_hm310p /dev/ttyUSB0',
      'connect_hm310p /dev/ttyUSB1',
      'connect_bk2831e /dev/ttyUSB0'
    ]);
    expect(bridge.callsOf('list_serial_ports').map((c) => c.args?.prefix)).toEqual([
      '/dev/ttyACM',
      '/dev/ttyUSB',
      '/dev/ttyUSB'
    ]);
    expect(Object.fromEntries(connected)).toEqual({ board: '/dev/ttyACM0', psu: '/dev/ttyUSB1', dmm: '/dev/ttyUSB0' });
    expect(logs()).toEqual([...TO_MULTIMETER, 'info BK2831E multimeter connected', 'info All instruments connected']);
    expect(calibrationStore.phases[0].message).toBe('Detecting BK Precision 2831E multimeter...');
    expect(calibrationStore.phases[0].status).toBe('pending');
  });

  it('no relay board: logged, the scanned ports in the error, nothing left connected', async () => {
    const { bridge, connected } = installBench({
      '/dev/ttyACM0': 'silent',
      '/dev/ttyACM1': 'silent',
      '/dev/ttyUSB0': 'psu'
    });
    await expect(detect()).rejects.toThrow(new Error('No device responded. Scanned: /dev/ttyACM0, /dev/ttyACM1'));
    expect(logs()).toEqual(['info Detecting relay board...', 'error Relay board not found']);
    expect(connects(bridge)).toEqual(['connect_relay_board /dev/ttyACM0', 'connect_relay_board /dev/ttyACM1']);
    expect(connected.size).toBe(0);
  });

  it('only COM names on the machine: neither prefix matches and nothing is scanned', async () => {
    const { bridge } = installBench({ COM3: 'board', COM4: 'psu' });
    await expect(detect()).rejects.toThrow(new Error('No device responded. Scanned: '));
    expect(connects(bridge)).toEqual([]);
  });

  it('a failing port listing is logged as the missing board and passed on', async () => {
    const { bridge } = installBench({});
    bridge.failures.list_serial_ports = 'list serial ports: permission denied';
    await expect(detect()).rejects.toBe('list serial ports: permission denied');
    expect(logs()).toEqual(['info Detecting relay board...', 'error Relay board not found']);
  });

  it.each([
    { label: 'disconnect works', disconnectFails: false, extra: [] as string[] },
    {
      label: 'disconnect fails',
      disconnectFails: true,
      extra: ['warn Failed to disconnect relay board during HM310P probe cleanup']
    }
  ])('no supply ($label): the relay board is disconnected again', async ({ disconnectFails, extra }) => {
    const { bridge, connected } = installBench({ '/dev/ttyACM0': 'board', '/dev/ttyUSB0': 'dmm' });
    if (disconnectFails) bridge.failures.disconnect_relay_board = 'relay board: port gone';
    await expect(detect()).rejects.toThrow(new Error('No device responded. Scanned: /dev/ttyUSB0'));
    expect(logs()).toEqual([
      ...TO_SUPPLY,
      'error HM310P power supply not found',
      'warn Disconnecting relay board after HM310P probe failure',
      ...extra
    ]);
    expect(bridge.callsOf('disconnect_relay_board')).toHaveLength(1);
    expect(bridge.callsOf('connect_bk2831e')).toHaveLength(0);
    if (!disconnectFails) expect(connected.size).toBe(0);
  });

  it.each([
    { label: 'disconnects work', fail: [] as string[], extra: [] as string[] },
    {
      label: 'both disconnects fail',
      fail: ['disconnect_relay_board', 'disconnect_hm310p'],
      extra: [
        'warn Failed to disconnect relay board during BK2831E probe cleanup',
        'warn Failed to disconnect PSU during BK2831E probe cleanup'
      ]
    },
    {
      label: 'the supply disconnect fails',
      fail: ['disconnect_hm310p'],
      extra: ['warn Failed to disconnect PSU during BK2831E probe cleanup']
    }
  ])('no multimeter ($label): relay board, then supply disconnected', async ({ fail, extra }) => {
    const { bridge, connected } = installBench({
      '/dev/ttyACM0': 'board',
      '/dev/ttyUSB0': 'psu',
      '/dev/ttyUSB1': 'silent'
    });
    for (const command of fail) bridge.failures[command] = `${command} failed`;
    await expect(detect()).rejects.toThrow(new Error('No device responded. Scanned: /dev/ttyUSB1'));
    expect(logs()).toEqual([
      ...TO_MULTIMETER,
      'error BK2831E multimeter not found',
      'warn Disconnecting relay board and PSU after BK2831E probe failure',
      ...extra
    ]);
    expect(bridge.calls.filter((c) => c.name.startsWith('disconnect_')).map((c) => c.name)).toEqual([
      'disconnect_relay_board',
      'disconnect_hm310p'
    ]);
    if (fail.length === 0) expect(connected.size).toBe(0);
  });

  it('the supply as the only USB instrument leaves nothing for the multimeter to scan', async () => {
    const { bridge } = installBench({ '/dev/ttyACM0': 'board', '/dev/ttyUSB0': 'psu' });
    await expect(detect()).rejects.toThrow(new Error('No device responded. Scanned: '));
    expect(bridge.callsOf('connect_bk2831e')).toHaveLength(0);
  });
});
