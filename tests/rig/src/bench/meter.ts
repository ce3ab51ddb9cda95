import { performance } from 'node:perf_hooks';
import type { SerialLine } from './serial_line.ts';
import type { Wiring } from './wiring.ts';

const FUNCTIONS = ['VOLT:DC', 'VOLT:AC', 'CURR:DC', 'CURR:AC', 'RES', 'FREQ', 'PER', 'DIOD', 'CONT'];
const IDENTITY = 'BK PRECISION,2831E,123A15205,V1.4';
/** After a setting the meter needs this long before it takes the next line; after a current range change, longer. */
const SETTING_PAUSE_MS = 300;
const RANGE_PAUSE_MS = 1500;

/** A line that reached the meter sooner after a setting than the meter needs. */
export interface PacingFault {
  line: string;
  afterMs: number;
  neededMs: number;
}

/** A reading in the meter's own format: sign, six significant digits, two-digit exponent (+1.23456E-03). */
export function formatReading(value: number): string {
  const [mantissa, exponent] = value.toExponential(5).split('e');
  const sign = value < 0 || Object.is(value, -0) ? '-' : '+';
  const power = Number(exponent);
  return `${sign}${mantissa!.replace('-', '')}E${power < 0 ? '-' : '+'}${String(Math.abs(power)).padStart(2, '0')}`;
}

/**
 * The bench multimeter on its serial line, speaking SCPI in text lines: it echoes every line it receives,
 * then answers queries. It reads what the bench puts on its inputs in the function it is set to. Lines
 * that come too soon after a setting are recorded as pacing faults; a knob makes replies come late.
 */
export class Meter {
  readonly lines: string[] = [];
  readonly pacingFaults: PacingFault[] = [];
  display = true;
  lateRepliesSent = 0;
  private pending = '';
  private busyUntil = 0;
  private busyFor = 0;
  private heldReply: string | undefined;
  line!: SerialLine;

  constructor(private readonly wiring: Wiring) {}

  receive(bytes: Buffer): void {
    this.pending += bytes.toString('latin1');
    let end: number;
    while ((end = this.pending.indexOf('\n')) >= 0) {
      const text = this.pending.slice(0, end).replace(/\r$/, '');
      this.pending = this.pending.slice(end + 1);
      this.take(text);
    }
  }

  private take(text: string): void {
    const now = performance.now();
    if (this.heldReply !== undefined) {
      this.send(this.heldReply);
      this.heldReply = undefined;
      this.lateRepliesSent++;
    }
    if (text.trim() === '') return;
    this.lines.push(text);
    if (now < this.busyUntil)
      this.pacingFaults.push({ line: text, afterMs: this.busyFor - (this.busyUntil - now), neededMs: this.busyFor });
    // The pause counts from before the echo leaves: the program may read it before this process runs on.
    const echoedAt = performance.now();
    this.send(text);
    const command = text.trim().toUpperCase();
    if (command.endsWith('?')) {
      const reply = this.query(command);
      if (reply === undefined) return;
      if (command === ':FETC?' && this.wiring.knobs.lateMeterReplies > 0) {
        this.wiring.knobs.lateMeterReplies--;
        this.heldReply = reply;
        return;
      }
      this.send(reply);
      return;
    }
    const pause = this.set(command);
    if (pause > 0) {
      this.busyFor = pause;
      this.busyUntil = echoedAt + pause;
    }
  }

  private send(text: string): void {
    this.line.send(`${text}\r\n`);
  }

  private query(command: string): string | undefined {
    switch (command) {
      case '*IDN?':
        return IDENTITY;
      case ':FUNC?':
        return `"${this.wiring.meterFunction}"`;
      case ':FETC?':
        return formatReading(this.wiring.meterReading());
    }
    return undefined;
  }

  /** Takes a setting; answers how long the meter is busy with it (0: not a setting it knows). */
  private set(command: string): number {
    const [header, ...rest] = command.split(/\s+/);
    const argument = rest.join(' ').replace(/^"|"$/g, '');
    switch (header) {
      case ':FUNC':
        if (!FUNCTIONS.includes(argument)) return 0;
        this.wiring.meterFunction = argument;
        return SETTING_PAUSE_MS;
      case ':DISP:ENAB':
        this.display = argument === 'ON';
        return SETTING_PAUSE_MS;
      case ':CURR:DC:RANG':
        return RANGE_PAUSE_MS;
      case ':VOLT:DC:NPLC':
      case ':CURR:DC:NPLC':
      case ':VOLT:DC:RANG:AUTO':
      case ':CURR:DC:RANG:AUTO':
        return SETTING_PAUSE_MS;
    }
    return 0;
  }
}
