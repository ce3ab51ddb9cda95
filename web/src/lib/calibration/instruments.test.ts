import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeInstrumentBridge, type FakeInstrumentBridge } from './fakeInstrumentBridge.test-helpers';
import { Bk2831eInstrument, Hm310pInstrument, listSerialPorts, probePorts, RelayBoardInstrument } from './instruments';

let bridge: FakeInstrumentBridge;

beforeEach(() => {
  bridge = installFakeInstrumentBridge();
});

afterEach(() => {
  delete window.__QM__;
});

describe('listSerialPorts', () => {
  it('asks the native side with the prefix and keeps its order', async () => {
    bridge.results.list_serial_ports = ['/dev/ttyUSB1', '/dev/ttyUSB0'];
    await expect(listSerialPorts('/dev/ttyUSB')).resolves.toEqual(['/dev/ttyUSB1', '/dev/ttyUSB0']);
    expect(bridge.calls).toEqual([{ name: 'list_serial_ports', args: { prefix: '/dev/ttyUSB' } }]);
  });

  it('passes the listing error on', async () => {
    bridge.failures.list_serial_ports = 'list serial ports: permission denied';
    await expect(listSerialPorts('/dev/ttyACM')).rejects.toBe('list serial ports: permission denied');
  });
});

describe('create', () => {
  const kinds = [
    { label: 'multimeter', create: Bk2831eInstrument.create, command: 'connect_bk2831e', type: Bk2831eInstrument },
    { label: 'supply', create: Hm310pInstrument.create, command: 'connect_hm310p', type: Hm310pInstrument },
    {
      label: 'relay board',
      create: RelayBoardInstrument.create,
      command: 'connect_relay_board',
      type: RelayBoardInstrument
    }
  ];

  it.each(kinds)('$label: connects on the path and resolves to a wrapper', async ({ create, command, type }) => {
    const wrapper = await create('/dev/ttyUSB3');
    expect(wrapper).toBeInstanceOf(type);
    expect(bridge.calls).toEqual([{ name: command, args: { path: '/dev/ttyUSB3' } }]);
  });

  it.each(kinds)('$label: a failed connect rejects with its text and gives no wrapper', async ({ create, command }) => {
    const text = `connect: open serial port: No such file or directory`;
    bridge.failures[command] = text;
    await expect(create('/dev/ttyUSB9')).rejects.toBe(text);
  });
});

describe('operations', () => {
  type Op = { op: string; run: () => Promise<unknown>; command: string; args?: Record<string, unknown> };
  let dmm: Bk2831eInstrument;
  let psu: Hm310pInstrument;
  let board: RelayBoardInstrument;

  beforeEach(async () => {
    dmm = await Bk2831eInstrument.create('/dev/ttyUSB0');
    psu = await Hm310pInstrument.create('/dev/ttyUSB1');
    board = await RelayBoardInstrument.create('/dev/ttyACM0');
    bridge.calls.length = 0;
  });

  const ops: Op[] = [
    { op: 'dmm fetch', run: () => dmm.fetch(), command: 'bk2831e_fetch' },
    {
      op: 'dmm set_function',
      run: () => dmm.set_function('VOLT:DC'),
      command: 'bk2831e_set_function',
      args: { function: 'VOLT:DC' }
    },
    {
      op: 'dmm voltage auto range',
      run: () => dmm.voltage_dc.set_auto_range(true),
      command: 'bk2831e_voltage_dc_set_auto_range',
      args: { enabled: true }
    },
    {
      op: 'dmm voltage NPLC keyword',
      run: () => dmm.voltage_dc.set_nplc('DEFault'),
      command: 'bk2831e_voltage_dc_set_nplc',
      args: { value: 'DEFault' }
    },
    {
      op: 'dmm voltage NPLC number',
      run: () => dmm.voltage_dc.set_nplc(10),
      command: 'bk2831e_voltage_dc_set_nplc',
      args: { value: '10' }
    },
    {
      op: 'dmm current auto range',
      run: () => dmm.current_dc.set_auto_range(false),
      command: 'bk2831e_current_dc_set_auto_range',
      args: { enabled: false }
    },
    {
      op: 'dmm current range',
      run: () => dmm.current_dc.set_range(0.2),
      command: 'bk2831e_current_dc_set_range',
      args: { range: 0.2 }
    },
    {
      op: 'dmm current NPLC number',
      run: () => dmm.current_dc.set_nplc(0.02),
      command: 'bk2831e_current_dc_set_nplc',
      args: { value: '0.02' }
    },
    {
      op: 'dmm display',
      run: () => dmm.display.set_enabled(false),
      command: 'bk2831e_display_set_enabled',
      args: { enabled: false }
    },
    { op: 'dmm disconnect', run: () => dmm.disconnect(), command: 'disconnect_bk2831e' },
    { op: 'psu voltage', run: () => psu.setVoltage(12.5), command: 'hm310p_set_voltage', args: { volts: 12.5 } },
    { op: 'psu current', run: () => psu.setCurrent(1.5), command: 'hm310p_set_current', args: { amps: 1.5 } },
    { op: 'psu OCP', run: () => psu.setOcp(2), command: 'hm310p_set_ocp', args: { amps: 2 } },
    {
      op: 'psu OCP enabled',
      run: () => psu.setOcpEnabled(true),
      command: 'hm310p_set_ocp_enabled',
      args: { enabled: true }
    },
    { op: 'psu output', run: () => psu.setOutput(true), command: 'hm310p_set_output', args: { on: true } },
    { op: 'psu status', run: () => psu.getStatus(), command: 'hm310p_get_status' },
    { op: 'psu disconnect', run: () => psu.disconnect(), command: 'disconnect_hm310p' },
    { op: 'board open', run: () => board.open(7), command: 'relay_board_open', args: { relay: 7 } },
    { op: 'board close', run: () => board.close(49), command: 'relay_board_close', args: { relay: 49 } },
    { op: 'board set', run: () => board.set(44, true), command: 'relay_board_set', args: { relay: 44, closed: true } },
    { op: 'board open all', run: () => board.openAll(), command: 'relay_board_open_all' },
    { op: 'board disconnect', run: () => board.disconnect(), command: 'disconnect_relay_board' }
  ];

  it.each(ops)('$op invokes $command with its arguments', async ({ run, command, args }) => {
    await run();
    expect(bridge.calls).toEqual([args === undefined ? { name: command } : { name: command, args }]);
  });

  it.each(ops)('$op fails with the command error text unchanged', async ({ run, command }) => {
    bridge.failures[command] = `${command}: something went wrong`;
    await expect(run()).rejects.toBe(`${command}: something went wrong`);
  });

  it('passes results through: the reading, a non-finite reading as null, the protection flags', async () => {
    bridge.results.bk2831e_fetch = 0.0012345;
    await expect(dmm.fetch()).resolves.toBe(0.0012345);
    bridge.results.bk2831e_fetch = null;
    await expect(dmm.fetch()).resolves.toBeNull();
    const flags = { lock: true, beep: false, ovp: false, ocp: true, opp: false };
    bridge.results.hm310p_get_status = flags;
    await expect(psu.getStatus()).resolves.toEqual(flags);
  });

  it('operations on a slot that is empty pass the "not connected" text on', async () => {
    bridge.failures.hm310p_get_status = 'HM310P is not connected';
    await expect(psu.getStatus()).rejects.toBe('HM310P is not connected');
  });
});

describe('probePorts', () => {
  it('tries ports in order and resolves to the first that connects', async () => {
    const tried: string[] = [];
    const create = async (path: string) => {
      tried.push(path);
      if (path !== '/dev/ttyUSB1') throw `connect HM310P: no reply on ${path}`;
      return { path };
    };
    await expect(probePorts(['/dev/ttyUSB0', '/dev/ttyUSB1', '/dev/ttyUSB2'], create)).resolves.toEqual({
      device: { path: '/dev/ttyUSB1' },
      portPath: '/dev/ttyUSB1'
    });
    expect(tried).toEqual(['/dev/ttyUSB0', '/dev/ttyUSB1']);
  });

  it.each([
    { ports: [], text: 'No device responded. Scanned: ' },
    { ports: ['/dev/ttyACM0'], text: 'No device responded. Scanned: /dev/ttyACM0' },
    { ports: ['/dev/ttyACM0', '/dev/ttyACM1'], text: 'No device responded. Scanned: /dev/ttyACM0, /dev/ttyACM1' }
  ])('fails with the scanned list when nothing answers: $ports', async ({ ports, text }) => {
    const create = async (path: string): Promise<never> => {
      throw new Error(`nothing on ${path}`);
    };
    await expect(probePorts(ports, create)).rejects.toThrow(new Error(text));
  });
});
