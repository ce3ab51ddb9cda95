import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeInstrumentBridge, type FakeInstrumentBridge } from './fakeInstrumentBridge.test-helpers';
import { Hm310pInstrument, RelayBoardInstrument } from './instruments';
import { CalibrationJig, JIG_RELAYS, JigPsu, jigRelay, SupplyDisableError } from './jig';
import { JIG as SIMULATED_JIG } from '$rig/bench/jig_physics';

let bridge: FakeInstrumentBridge;
let jig: CalibrationJig;

beforeEach(async () => {
  bridge = installFakeInstrumentBridge();
  jig = new CalibrationJig(await RelayBoardInstrument.create('/dev/ttyACM0'));
  bridge.calls.length = 0;
});

afterEach(() => {
  delete window.__QM__;
});

/** Fails the board command for one relay with a text naming it, the way the native side words it. */
function failRelay(command: 'relay_board_open' | 'relay_board_close' | 'relay_board_set', relay: number) {
  bridge.failures[command] = (args) =>
    args?.relay === relay ? `${command.replaceAll('_', ' ')} ${relay}: timeout` : undefined;
}

describe('JIG_RELAYS', () => {
  it.each([
    ['DA0', 0],
    ['DA1', 2],
    ['DA15', 30],
    ['DA16', 1],
    ['DA17', 3],
    ['DA31', 31],
    ['C0', 32],
    ['C7', 39],
    ['C_COM', 40],
    ['USB1', 41],
    ['USB2', 42],
    ['DUT_PWR', 43],
    ['CURRENT_CALIBRE', 44],
    ['LOAD', 45],
    ['POL_1', 46],
    ['POL_2', 47],
    ['VOLTMETER_SELECT', 48],
    ['PSU_POSITIVE_SWITCH', 49]
  ])('%s is channel %i', (name, channel) => {
    expect(JIG_RELAYS[name]).toBe(channel);
    expect(jigRelay(name)).toBe(channel);
  });

  it('covers each of the 50 board channels exactly once', () => {
    expect(Object.values(JIG_RELAYS).sort((a, b) => a - b)).toEqual([...Array(50).keys()]);
  });

  it('is the wiring the bench simulators model, relay for relay', () => {
    const simulated: Record<string, number> = {};
    for (let n = 0; n < 32; n++) simulated[`DA${n}`] = SIMULATED_JIG.analog(n);
    for (let s = 0; s < 8; s++) simulated[`C${s}`] = SIMULATED_JIG.contact(s);
    for (const [name, channel] of Object.entries(SIMULATED_JIG)) {
      if (typeof channel === 'number') simulated[name] = channel;
    }
    expect(simulated).toEqual(JIG_RELAYS);
  });

  it.each(['DA32', 'C8', 'da0', 'toString', ''])('refuses the unknown name %j', (name) => {
    expect(() => jigRelay(name)).toThrow(new Error(`Unknown relay: ${name}`));
  });

  it('an operation on a channel outside the map fails without touching the board', async () => {
    await expect(jig.routeDacToVoltmeter(32)).rejects.toThrow('Unknown relay: DA32');
    await expect(jig.routeDryContactToCurrent(8)).rejects.toThrow('Unknown relay: C8');
    expect(bridge.calls).toEqual([]);
  });
});

describe('relay steps', () => {
  it.each([
    { op: 'routeDacToVoltmeter(5)', run: () => jig.routeDacToVoltmeter(5), steps: ['close 10', 'close 48'] },
    { op: 'disconnectDac(5)', run: () => jig.disconnectDac(5), steps: ['open 48', 'open 10'] },
    {
      op: 'routePsuToChannelWithVoltmeter(16)',
      run: () => jig.routePsuToChannelWithVoltmeter(16),
      steps: ['close 1', 'close 48']
    },
    { op: 'disconnectChannel(31)', run: () => jig.disconnectChannel(31), steps: ['open 48', 'open 31'] },
    { op: 'routeDryContactToCurrent(3)', run: () => jig.routeDryContactToCurrent(3), steps: ['close 35', 'close 40'] },
    { op: 'disconnectDryContact(3)', run: () => jig.disconnectDryContact(3), steps: ['open 40', 'open 35'] },
    { op: 'routeDutPwrToVoltmeter()', run: () => jig.routeDutPwrToVoltmeter(), steps: ['open 48', 'open 45'] },
    {
      op: 'routeDutPwrToCurrent(high, true)',
      run: () => jig.routeDutPwrToCurrent('high', true),
      steps: ['close 43', 'set 44 true', 'set 45 true']
    },
    {
      op: 'routeDutPwrToCurrent(low, false)',
      run: () => jig.routeDutPwrToCurrent('low', false),
      steps: ['close 43', 'set 44 false', 'set 45 false']
    },
    { op: 'setLoad(true)', run: () => jig.setLoad(true), steps: ['set 45 true'] },
    { op: 'setCurrentCalibre(high)', run: () => jig.setCurrentCalibre('high'), steps: ['set 44 true'] },
    { op: 'setCurrentCalibre(low)', run: () => jig.setCurrentCalibre('low'), steps: ['set 44 false'] },
    { op: 'setCurrentCalibre(HIGH)', run: () => jig.setCurrentCalibre('HIGH'), steps: ['set 44 false'] },
    { op: 'setPsuPositiveConnected(true)', run: () => jig.setPsuPositiveConnected(true), steps: ['set 49 true'] },
    { op: 'setPolarity(true)', run: () => jig.setPolarity(true), steps: ['set 46 true', 'set 47 true'] },
    { op: 'setPolarity(false)', run: () => jig.setPolarity(false), steps: ['set 46 false', 'set 47 false'] },
    { op: 'safeReset()', run: () => jig.safeReset(), steps: ['openAll'] }
  ])('$op', async ({ run, steps }) => {
    await run();
    expect(bridge.relaySteps()).toEqual(steps);
  });

  it('stops at the first failing step and passes its error on', async () => {
    failRelay('relay_board_close', 10);
    await expect(jig.routeDacToVoltmeter(5)).rejects.toBe('relay board close 10: timeout');
    expect(bridge.relaySteps()).toEqual(['close 10']);
  });

  it('never has two relay commands in flight', async () => {
    let inFlight = 0;
    let most = 0;
    const slow = async () => {
      inFlight++;
      most = Math.max(most, inFlight);
      await new Promise((r) => setTimeout(r, 2));
      inFlight--;
      return null;
    };
    bridge.results.relay_board_close = slow;
    bridge.results.relay_board_set = slow;
    await jig.routeDutPwrToCurrent('high', true);
    expect(most).toBe(1);
  });
});

describe('polarity', () => {
  it('inverting and going back', async () => {
    expect(jig.isPolarityInverted()).toBe(false);
    await jig.setPolarity(true);
    expect(jig.isPolarityInverted()).toBe(true);
    await jig.setPolarity(false);
    expect(jig.isPolarityInverted()).toBe(false);
  });

  it.each([
    { label: 'inverting, first step fails', start: false, target: true, failing: 46, after: true },
    { label: 'inverting, second step fails', start: false, target: true, failing: 47, after: true },
    { label: 'back to normal, first step fails', start: true, target: false, failing: 46, after: true },
    { label: 'back to normal, second step fails', start: true, target: false, failing: 47, after: true },
    { label: 'normal to normal, first step fails', start: false, target: false, failing: 46, after: false }
  ])('$label', async ({ start, target, failing, after }) => {
    if (start) await jig.setPolarity(true);
    failRelay('relay_board_set', failing);
    await expect(jig.setPolarity(target)).rejects.toBe(`relay board set ${failing}: timeout`);
    expect(jig.isPolarityInverted()).toBe(after);
  });

  it('marks the jig inverted before the first relay step', async () => {
    const seen: boolean[] = [];
    bridge.results.relay_board_set = () => {
      seen.push(jig.isPolarityInverted());
      return null;
    };
    await jig.setPolarity(true);
    expect(seen).toEqual([true, true]);
  });

  it('safeReset clears the flag only after the board answered', async () => {
    await jig.setPolarity(true);
    const seen: boolean[] = [];
    bridge.results.relay_board_open_all = () => {
      seen.push(jig.isPolarityInverted());
      return null;
    };
    await jig.safeReset();
    expect(seen).toEqual([true]);
    expect(jig.isPolarityInverted()).toBe(false);
  });

  it('a failing safeReset keeps the flag', async () => {
    await jig.setPolarity(true);
    bridge.failures.relay_board_open_all = 'relay board open all: timeout after 200ms';
    await expect(jig.safeReset()).rejects.toBe('relay board open all: timeout after 200ms');
    expect(jig.isPolarityInverted()).toBe(true);
  });
});

describe('JigPsu', () => {
  let psu: JigPsu;

  beforeEach(async () => {
    psu = new JigPsu(await Hm310pInstrument.create('/dev/ttyUSB0'), jig);
    bridge.calls.length = 0;
  });

  const steps = () =>
    bridge.calls
      .filter((c) => c.name === 'relay_board_set' || c.name === 'hm310p_set_output')
      .map((c) =>
        c.name === 'hm310p_set_output' ? `output ${c.args?.on}` : `relay ${c.args?.relay} ${c.args?.closed}`
      );

  it.each([
    {
      label: 'on: relay first, then output',
      on: true,
      fail: {},
      steps: ['relay 49 true', 'output true'],
      error: undefined
    },
    {
      label: 'on: relay refuses, output untouched',
      on: true,
      fail: { relay_board_set: 'relay board set 49: timeout' },
      steps: ['relay 49 true'],
      error: 'relay board set 49: timeout'
    },
    {
      label: 'on: supply refuses, relay opened again',
      on: true,
      fail: { hm310p_set_output: 'HM310P set output: response timeout (1s)' },
      steps: ['relay 49 true', 'output true', 'relay 49 false'],
      error: 'HM310P set output: response timeout (1s)'
    },
    {
      label: 'off: output first, then relay',
      on: false,
      fail: {},
      steps: ['output false', 'relay 49 false'],
      error: undefined
    },
    {
      label: 'off: output fails, relay still opened',
      on: false,
      fail: { hm310p_set_output: 'HM310P is not connected' },
      steps: ['output false', 'relay 49 false'],
      error: 'HM310P is not connected'
    },
    {
      label: 'off: relay fails after the output went off',
      on: false,
      fail: { relay_board_set: 'relay board is not connected' },
      steps: ['output false', 'relay 49 false'],
      error: 'relay board is not connected'
    }
  ])('$label', async ({ on, fail, steps: expected, error }) => {
    Object.assign(bridge.failures, fail);
    const outcome = psu.setOutput(on);
    if (error === undefined) await outcome;
    else await expect(outcome).rejects.toBe(error);
    expect(steps()).toEqual(expected);
  });

  it('on: a failing re-opening of the relay is ignored and the supply error reported', async () => {
    bridge.failures.hm310p_set_output = 'HM310P set output: response timeout (1s)';
    bridge.failures.relay_board_set = (args) => (args?.closed === false ? 'relay board set 49: timeout' : undefined);
    await expect(psu.setOutput(true)).rejects.toBe('HM310P set output: response timeout (1s)');
    expect(steps()).toEqual(['relay 49 true', 'output true', 'relay 49 false']);
  });

  it('off: both failing give one error carrying both, output first', async () => {
    bridge.failures.hm310p_set_output = 'HM310P set output: response timeout (1s)';
    bridge.failures.relay_board_set = 'relay board set 49: timeout';
    const error = await psu.setOutput(false).then(
      () => undefined,
      (e: unknown) => e
    );
    expect(error).toBeInstanceOf(SupplyDisableError);
    expect(error).toBeInstanceOf(Error);
    const combined = error as SupplyDisableError;
    expect(combined.message).toBe('Failed to disable HM310P output and open relay 49');
    expect(combined.errors).toEqual(['HM310P set output: response timeout (1s)', 'relay board set 49: timeout']);
    expect(steps()).toEqual(['output false', 'relay 49 false']);
  });

  it.each([
    { op: 'setVoltage', run: () => psu.setVoltage(16), command: 'hm310p_set_voltage', args: { volts: 16 } },
    { op: 'setCurrent', run: () => psu.setCurrent(0.5), command: 'hm310p_set_current', args: { amps: 0.5 } },
    { op: 'setOcp', run: () => psu.setOcp(2), command: 'hm310p_set_ocp', args: { amps: 2 } },
    {
      op: 'setOcpEnabled',
      run: () => psu.setOcpEnabled(false),
      command: 'hm310p_set_ocp_enabled',
      args: { enabled: false }
    },
    { op: 'getStatus', run: () => psu.getStatus(), command: 'hm310p_get_status', args: undefined },
    { op: 'disconnect', run: () => psu.disconnect(), command: 'disconnect_hm310p', args: undefined }
  ])('$op goes straight to the supply', async ({ run, command, args }) => {
    await run();
    expect(bridge.calls).toEqual([args === undefined ? { name: command } : { name: command, args }]);
  });
});
