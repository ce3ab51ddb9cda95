// The lines a log view keeps: every line since opening or "Clear", up to a bound in lines and in memory.
// Past it the oldest lines go, and the view says how many went.
import type { LogLine } from '$lib/device';

export interface LogBound {
  maxLines: number;
  /** Text size (UTF-16, as the page holds it) plus a fixed cost per line. */
  maxBytes: number;
}

export const LOG_VIEW_BOUND: LogBound = { maxLines: 100_000, maxBytes: 32 * 1024 * 1024 };

// What a kept line costs beside its text: the record, its array slot and the strings' headers.
const LINE_OVERHEAD_BYTES = 64;

const lineBytes = (line: LogLine) => 2 * line.line.length + LINE_OVERHEAD_BYTES;

export function droppedNotice(dropped: number, bound: LogBound = LOG_VIEW_BOUND): string {
  const lines = dropped === 1 ? '1 earlier line' : `${dropped.toLocaleString('en-US')} earlier lines`;
  const mib = Math.round(bound.maxBytes / (1024 * 1024));
  return `${lines} dropped: this view keeps the newest ${bound.maxLines.toLocaleString('en-US')} lines (at most ${mib} MiB)`;
}

export class KeptLogLines {
  // Oldest first from `first`; the slots before it are dropped lines not yet given back.
  private lines: LogLine[] = [];
  private first = 0;
  private bytes = 0;
  // Every line gets the next number for good: a line keeps its number, and so its place, as older ones go.
  private firstNumber = 0;
  /** Lines dropped since opening or the last clear. */
  dropped = 0;

  constructor(readonly bound: LogBound = LOG_VIEW_BOUND) {}

  get count(): number {
    return this.lines.length - this.first;
  }

  push(line: LogLine): void {
    this.lines.push(line);
    this.bytes += lineBytes(line);
    while (this.count > 1 && (this.count > this.bound.maxLines || this.bytes > this.bound.maxBytes)) {
      this.bytes -= lineBytes(this.lines[this.first]!);
      this.first += 1;
      this.firstNumber += 1;
      this.dropped += 1;
    }
    // Given back in one go once half the array is dropped lines: each line is moved at most once.
    if (this.first > 4096 && this.first * 2 > this.lines.length) {
      this.lines = this.lines.slice(this.first);
      this.first = 0;
    }
  }

  clear(): void {
    this.firstNumber += this.count;
    this.lines = [];
    this.first = 0;
    this.bytes = 0;
    this.dropped = 0;
  }

  /** The `index`th kept line, oldest first. */
  at(index: number): LogLine {
    return this.lines[this.first + index]!;
  }

  /** A number that stays the line's own while it is kept. */
  numberOf(index: number): number {
    return this.firstNumber + index;
  }

  /** The kept lines' texts, one per line. */
  text(): string {
    return this.lines
      .slice(this.first)
      .map((line) => line.line)
      .join('\n');
  }
}
