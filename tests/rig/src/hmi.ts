import { z } from 'zod';
import type { SimulatedDevice } from './device.ts';
import type { Router } from './router.ts';
import { parseBody } from './validate.ts';

const colour = z.string().regex(/^#[0-9A-Fa-f]{6}$/);
const Colours = z.object({ text: colour.optional(), progress: colour.optional(), background: colour.optional() });
const Sound = z.object({
  sound_id: z.enum(['success', 'warning', 'failure', 'notification_1', 'notification_2', 'imperial_march']),
  volume: z.number().min(0).max(100)
});

/** The front panel: screen, speaker and knob. */
export class HmiState {
  text = '';
  colors = { text: '#FFFFFF', progress: '#00A0E0', background: '#000000' };
  progress: number | null = null;
  lastSound: z.infer<typeof Sound> | null = null;
  private pressed = false;
  held = false;
  private delta = 0;

  constructor(private readonly device: SimulatedDevice) {}

  /** Someone turned or pressed the knob (tests drive it through the control API). */
  knobInput(input: { rotation_delta?: number; button_pressed?: boolean; button_held?: boolean }): void {
    this.delta += input.rotation_delta ?? 0;
    if (input.button_pressed) this.pressed = true;
    if (input.button_held !== undefined) this.held = input.button_held;
    this.device.events.emit('hmi.knob', {
      button_pressed: input.button_pressed ?? false,
      button_held: this.held,
      rotation_delta: input.rotation_delta ?? 0
    });
  }

  /** The knob's movement since the last read; reading clears it. */
  takeKnobEvent(): { button_pressed: boolean; button_held: boolean; rotation_delta: number } {
    const event = { button_pressed: this.pressed, button_held: this.held, rotation_delta: this.delta };
    this.pressed = false;
    this.delta = 0;
    return event;
  }
}

export function registerHmiRoutes(router: Router, device: SimulatedDevice): void {
  const hmi = () => device.hmi;
  router.add('POST', '/hmi/reset', () => {
    device.hmi = new HmiState(device);
    device.events.emit('hmi.reset');
    return undefined;
  });
  router.add('POST', '/hmi/screen/text', async (ctx) => {
    hmi().text = parseBody(z.object({ text: z.string().max(1024) }), await ctx.json(), ctx.path).text;
    device.events.emit('hmi.text', { text: hmi().text });
    return { text: hmi().text };
  });
  router.add('DELETE', '/hmi/screen/text', () => {
    hmi().text = '';
    device.events.emit('hmi.text', { text: '' });
    return undefined;
  });
  router.add('PATCH', '/hmi/screen/colors', async (ctx) => {
    const change = parseBody(Colours, await ctx.json(), ctx.path);
    hmi().colors = { ...hmi().colors, ...change };
    device.events.emit('hmi.colors', hmi().colors);
    return hmi().colors;
  });
  router.add('PUT', '/hmi/screen/progress', async (ctx) => {
    hmi().progress = parseBody(z.object({ progress: z.number().min(0).max(100) }), await ctx.json(), ctx.path).progress;
    device.events.emit('hmi.progress', { progress: hmi().progress });
    return { progress: hmi().progress };
  });
  router.add('DELETE', '/hmi/screen/progress', () => {
    hmi().progress = null;
    device.events.emit('hmi.progress');
    return undefined;
  });
  router.add('POST', '/hmi/screen/clear', () => {
    hmi().text = '';
    hmi().progress = null;
    device.events.emit('hmi.clear');
    return undefined;
  });
  router.add('POST', '/hmi/speaker/play', async (ctx) => {
    const sound = parseBody(Sound, await ctx.json(), ctx.path);
    hmi().lastSound = sound;
    device.events.emit('hmi.play', sound);
    return sound;
  });
  router.add('GET', '/hmi/knob/get_knob_event', () => hmi().takeKnobEvent());
}
