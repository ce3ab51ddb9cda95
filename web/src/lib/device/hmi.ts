// "/v0/hmi": the device's front panel: screen, speaker and knob.
import { KnobEvent, ScreenColors, ScreenProgress, ScreenText, Sound } from './ioSchemas';
import type { DeviceRequest } from './request';

/** Steps the knob must turn, in one direction, to count as turned. */
const TURN_STEPS = 4;
const LONGEST_POLL_MS = 50;

export class ScreenClient {
  constructor(private readonly request: DeviceRequest) {}

  /** Shows `text` and answers what the screen now shows. */
  async print(text: string): Promise<string> {
    const answer = await this.request('/hmi/screen/text', {
      method: 'POST',
      body: { text },
      bodySchema: ScreenText,
      schema: ScreenText
    });
    return answer.text;
  }

  /** Colours as "#" and six hexadecimal digits; those left out stay. */
  colors(colours: ScreenColors): Promise<ScreenColors> {
    return this.request('/hmi/screen/colors', {
      method: 'PATCH',
      body: colours,
      bodySchema: ScreenColors,
      schema: ScreenColors
    });
  }

  /** A progress of 0 removes the bar. */
  async progress(p: number): Promise<ScreenProgress> {
    if (p === 0) {
      await this.request('/hmi/screen/progress', { method: 'DELETE', ignoreAnswer: true });
      return { progress: 0 };
    }
    return this.request('/hmi/screen/progress', {
      method: 'PUT',
      body: { progress: p },
      bodySchema: ScreenProgress,
      schema: ScreenProgress
    });
  }

  async clear(): Promise<void> {
    await this.request('/hmi/screen/clear', { method: 'POST', ignoreAnswer: true });
  }

  async clear_text(): Promise<void> {
    await this.request('/hmi/screen/text', { method: 'DELETE', ignoreAnswer: true });
  }
}

export class SpeakerClient {
  constructor(private readonly request: DeviceRequest) {}

  play(sound: Sound): Promise<Sound> {
    return this.request('/hmi/speaker/play', { method: 'POST', body: sound, bodySchema: Sound, schema: Sound });
  }
}

/** What `wait_event` reports: a press, or the direction the knob was turned. */
export interface KnobAction {
  button_pressed: boolean;
  rotation_delta: -1 | 0 | 1;
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class KnobClient {
  constructor(private readonly request: DeviceRequest) {}

  /** The knob's movement since the last read; the device clears it on reading. */
  read_event(): Promise<KnobEvent> {
    return this.request('/hmi/knob/get_knob_event', { schema: KnobEvent });
  }

  async is_button_held(): Promise<boolean> {
    return (await this.read_event()).button_held;
  }

  async is_knob_turned(): Promise<boolean> {
    return Math.abs((await this.read_event()).rotation_delta) >= TURN_STEPS;
  }

  /**
   * Waits for a press or a turn made after the call; null when `timeoutMs` passes first. Without a
   * time-out it waits until the knob is used.
   */
  async wait_event(timeoutMs?: number): Promise<KnobAction | null> {
    const start = Date.now();
    await this.read_event(); // movement from before the call does not count
    const interval = Math.min(LONGEST_POLL_MS, (timeoutMs ?? 500) / 10);
    let sum = 0;
    while (timeoutMs === undefined || Date.now() - start < timeoutMs) {
      const event = await this.read_event();
      sum += event.rotation_delta;
      if (event.button_pressed || Math.abs(sum) >= TURN_STEPS) {
        return { button_pressed: event.button_pressed, rotation_delta: sum > 0 ? 1 : sum < 0 ? -1 : 0 };
      }
      await pause(interval);
    }
    return null;
  }
}

export class HmiClient {
  constructor(private readonly request: DeviceRequest) {}

  async reset(): Promise<void> {
    await this.request('/hmi/reset', { method: 'POST', ignoreAnswer: true });
  }

  screen(): ScreenClient {
    return new ScreenClient(this.request);
  }

  audio(): SpeakerClient {
    return new SpeakerClient(this.request);
  }

  knob(): KnobClient {
    return new KnobClient(this.request);
  }
}
