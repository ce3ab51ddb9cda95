import { afterEach, describe, expect, it, vi } from 'vitest';
import { DeviceApiError, ValidationError } from './errors';
import { type HmiClient, KnobClient } from './hmi';
import type { KnobEvent } from './ioSchemas';
import { type IoCase, runCase, script, useSimulatedDevice } from './io.test-helpers';
import type { DeviceRequest } from './request';

const env = useSimulatedDevice();

const cases: IoCase<HmiClient>[] = [
  { name: 'reset', call: (h) => h.reset(), sent: { method: 'POST', path: '/hmi/reset' }, answer: undefined },
  {
    name: 'print',
    call: (h) => h.screen().print('Calibrating DA0'),
    sent: { method: 'POST', path: '/hmi/screen/text', body: { text: 'Calibrating DA0' } },
    answer: 'Calibrating DA0'
  },
  {
    name: 'colors sends only the colours given',
    call: (h) => h.screen().colors({ text: '#FF0000' }),
    sent: { method: 'PATCH', path: '/hmi/screen/colors', body: { text: '#FF0000' } },
    answer: { text: '#FF0000', progress: '#00A0E0', background: '#000000' }
  },
  {
    name: 'progress',
    call: (h) => h.screen().progress(40),
    sent: { method: 'PUT', path: '/hmi/screen/progress', body: { progress: 40 } },
    answer: { progress: 40 }
  },
  {
    name: 'progress 0 removes the bar',
    before: (h) => h.screen().progress(40),
    call: (h) => h.screen().progress(0),
    sent: { method: 'DELETE', path: '/hmi/screen/progress' },
    answer: { progress: 0 }
  },
  {
    name: 'clear',
    call: (h) => h.screen().clear(),
    sent: { method: 'POST', path: '/hmi/screen/clear' },
    answer: undefined
  },
  {
    name: 'clear_text',
    call: (h) => h.screen().clear_text(),
    sent: { method: 'DELETE', path: '/hmi/screen/text' },
    answer: undefined
  },
  {
    name: 'play',
    call: (h) => h.audio().play({ sound_id: 'notification_2', volume: 30 }),
    sent: { method: 'POST', path: '/hmi/speaker/play', body: { sound_id: 'notification_2', volume: 30 } },
    answer: { sound_id: 'notification_2', volume: 30 }
  },
  {
    name: 'read_event returns the movement since the last read',
    before: () => env.sim.control('POST', '/knob', { rotation_delta: 3, button_held: true }),
    call: (h) => h.knob().read_event(),
    sent: { method: 'GET', path: '/hmi/knob/get_knob_event' },
    answer: { button_pressed: false, button_held: true, rotation_delta: 3 }
  },
  {
    name: 'is_button_held',
    before: () => env.sim.control('POST', '/knob', { button_held: true }),
    call: (h) => h.knob().is_button_held(),
    sent: { method: 'GET', path: '/hmi/knob/get_knob_event' },
    answer: true
  }
];

describe('front-panel calls', () => {
  it.each(cases.map((c) => [c.name, c] as const))('%s', async (_name, c) => {
    await runCase(env, env.device.hmi, c);
  });

  it('shows the screen state the calls left', async () => {
    const screen = env.device.hmi.screen();
    await screen.print('ready');
    await screen.colors({ background: '#102030' });
    await screen.progress(75);
    const state = await env.sim.control<{ hmi: { text: string; colors: { background: string }; progress: number } }>(
      'GET',
      '/state'
    );
    expect(state.hmi).toMatchObject({ text: 'ready', colors: { background: '#102030' }, progress: 75 });
  });

  it('does not read the answer of a progress of 0', async () => {
    await script(env.sim, {
      method: 'DELETE',
      path: '/hmi/screen/progress',
      respond: { text: 'not a progress record' },
      times: 1
    });
    expect(await env.device.hmi.screen().progress(0)).toEqual({ progress: 0 });
  });

  it.each([
    [4, true],
    [-4, true],
    [3, false],
    [-3, false]
  ])('is_knob_turned with a delta of %d: %s', async (delta, turned) => {
    await env.sim.control('POST', '/knob', { rotation_delta: delta });
    expect(await env.device.hmi.knob().is_knob_turned()).toBe(turned);
  });
});

describe('front-panel requests are checked before sending', () => {
  it.each([
    ['a three-digit colour', (h: HmiClient) => h.screen().colors({ text: '#FFF' })],
    ['a colour name', (h: HmiClient) => h.screen().colors({ background: 'red' })],
    ['a colour with eight digits', (h: HmiClient) => h.screen().colors({ progress: '#FFFFFFFF' })],
    ['a text of 1,025 characters', (h: HmiClient) => h.screen().print('x'.repeat(1025))],
    ['a progress of 101', (h: HmiClient) => h.screen().progress(101)],
    ['a negative progress', (h: HmiClient) => h.screen().progress(-5)],
    ['an unknown sound', (h: HmiClient) => h.audio().play({ sound_id: 'fanfare' as never, volume: 10 })],
    ['a volume of 101', (h: HmiClient) => h.audio().play({ sound_id: 'success', volume: 101 })]
  ])('%s', async (_name, call) => {
    await expect(call(env.device.hmi)).rejects.toBeInstanceOf(ValidationError);
    expect(await env.sim.requests()).toEqual([]);
  });
});

const knobEvent = (rotation_delta: number, button_pressed = false) => ({
  button_pressed,
  button_held: false,
  rotation_delta
});
const knobRead = (event: KnobEvent) => ({
  method: 'GET',
  path: '/hmi/knob/get_knob_event',
  respond: { json: event },
  times: 1
});

describe('waiting for the knob on the simulated device', () => {
  it('wait_event(0) returns null after the one discarded read', async () => {
    expect(await env.device.hmi.knob().wait_event(0)).toBeNull();
    expect((await env.sim.requests()).map((r) => r.path)).toEqual(['/hmi/knob/get_knob_event']);
  });

  it.each([
    ['deltas 2 and 2 are one turn forwards', [2, 2], { button_pressed: false, rotation_delta: 1 }, 3],
    ['deltas -1 and -3 are one turn backwards', [-1, -3], { button_pressed: false, rotation_delta: -1 }, 3],
    ['one delta of 6 is one turn', [6], { button_pressed: false, rotation_delta: 1 }, 2]
  ])('%s', async (_name, deltas, action, reads) => {
    // The first read is discarded: its large delta must not count.
    await script(env.sim, knobRead(knobEvent(-9)), ...deltas.map((d) => knobRead(knobEvent(d))));
    expect(await env.device.hmi.knob().wait_event(2000)).toEqual(action);
    expect(await env.sim.requests()).toHaveLength(reads);
  });

  it('deltas 3 and -3 never make a turn', async () => {
    await script(env.sim, knobRead(knobEvent(0)), knobRead(knobEvent(3)), knobRead(knobEvent(-3)));
    expect(await env.device.hmi.knob().wait_event(300)).toBeNull();
  });

  it.each([
    [
      'a press while turning reports the direction so far',
      [knobEvent(1), knobEvent(1, true)],
      { button_pressed: true, rotation_delta: 1 }
    ],
    ['a press alone', [knobEvent(0, true)], { button_pressed: true, rotation_delta: 0 }]
  ])('%s', async (_name, events, action) => {
    await script(env.sim, knobRead(knobEvent(0)), ...events.map(knobRead));
    expect(await env.device.hmi.knob().wait_event(2000)).toEqual(action);
  });

  it('ignores a press made before the call', async () => {
    await env.sim.control('POST', '/knob', { button_pressed: true });
    expect(await env.device.hmi.knob().wait_event(200)).toBeNull();
  });

  it('ends with the failure of a read', async () => {
    const error = {
      code: 'INTERNAL',
      message: 'knob unavailable',
      suggestion: 'Retry',
      path: '/hmi/knob/get_knob_event'
    };
    await script(env.sim, knobRead(knobEvent(0)), {
      path: '/hmi/knob/get_knob_event',
      respond: { status: 500, json: error },
      times: 1
    });
    await expect(env.device.hmi.knob().wait_event(2000)).rejects.toBeInstanceOf(DeviceApiError);
  });
});

describe('knob polling times', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  /** A knob that answers `events` in turn, then stands still; reads are counted with their time. */
  function fakeKnob(events: KnobEvent[] = []) {
    const readsAt: number[] = [];
    const request = (async () => {
      readsAt.push(Date.now());
      return events.shift() ?? knobEvent(0);
    }) as unknown as DeviceRequest;
    return { knob: new KnobClient(request), readsAt };
  }

  it('polls every tenth of a short time-out until it passes', async () => {
    vi.useFakeTimers({ now: 0 });
    const { knob, readsAt } = fakeKnob();
    const waiting = knob.wait_event(200);
    await vi.advanceTimersByTimeAsync(250);
    expect(await waiting).toBeNull();
    expect(readsAt).toEqual([0, 0, 20, 40, 60, 80, 100, 120, 140, 160, 180]);
  });

  it('polls every 50 ms without a time-out until the knob is used', async () => {
    vi.useFakeTimers({ now: 0 });
    const { knob, readsAt } = fakeKnob([
      knobEvent(0),
      knobEvent(0),
      knobEvent(0),
      knobEvent(0),
      knobEvent(0),
      knobEvent(-4)
    ]);
    const waiting = knob.wait_event();
    await vi.advanceTimersByTimeAsync(1000);
    expect(await waiting).toEqual({ button_pressed: false, rotation_delta: -1 });
    expect(readsAt).toEqual([0, 0, 50, 100, 150, 200]);
  });

  it('polls every 50 ms with a long time-out', async () => {
    vi.useFakeTimers({ now: 0 });
    const { knob, readsAt } = fakeKnob();
    const waiting = knob.wait_event(5000);
    await vi.advanceTimersByTimeAsync(6000);
    expect(await waiting).toBeNull();
    expect(readsAt).toHaveLength(1 + 100);
    expect(readsAt.at(-1)).toBe(4950);
  });
});
