import type { SerialLine } from './serial_line.ts';
import type { Wiring } from './wiring.ts';

const IDENTITY = 'QM4200-RELAY-CONTROLLER v1.2';

/**
 * The calibration jig's relay board on its serial line: text lines, each echoed, then answered: "id"
 * with its identity, "r<n> 1" / "r<n> 0" (n 0-49) closing or opening relay n with "OK", anything else
 * with "ERR".
 */
export class RelayBoard {
  readonly lines: string[] = [];
  private pending = '';
  line!: SerialLine;

  constructor(private readonly wiring: Wiring) {}

  receive(bytes: Buffer): void {
    this.pending += bytes.toString('latin1');
    let end: number;
    while ((end = this.pending.indexOf('\n')) >= 0) {
      const text = this.pending.slice(0, end).replace(/\r$/, '');
      this.pending = this.pending.slice(end + 1);
      this.lines.push(text);
      this.line.send(`${text}\r\n${this.answer(text.trim())}\r\n`);
    }
  }

  private answer(command: string): string {
    if (command === 'id') return IDENTITY;
    const match = /^r(\d+) ([01])$/.exec(command);
    if (!match || Number(match[1]) > 49) return 'ERR';
    const relay = Number(match[1]);
    if (match[2] === '1') this.wiring.closed.add(relay);
    else this.wiring.closed.delete(relay);
    this.wiring.checkOvercurrent();
    return 'OK';
  }
}
