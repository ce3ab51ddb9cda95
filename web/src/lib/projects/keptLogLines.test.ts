import { describe, expect, it } from 'vitest';
import { KeptLogLines, LOG_VIEW_BOUND, droppedNotice } from './keptLogLines';

const line = (text: string) => ({ stream: 'stdout' as const, line: text });

function filled(kept: KeptLogLines, count: number, text = (n: number) => `line ${n}`) {
  for (let n = 0; n < count; n++) kept.push(line(text(n)));
  return kept;
}

describe('KeptLogLines', () => {
  it.each([
    ['under the line bound', 99_999, 99_999, 0, 'line 0'],
    ['at the line bound', 100_000, 100_000, 0, 'line 0'],
    ['past the line bound', 250_001, 100_000, 150_001, 'line 150001']
  ])('keeps every line %s, the newest when it must drop', (_case, sent, count, dropped, oldest) => {
    const kept = filled(new KeptLogLines(), sent);
    expect(kept.count).toBe(count);
    expect(kept.dropped).toBe(dropped);
    expect(kept.at(0).line).toBe(oldest);
    expect(kept.at(kept.count - 1).line).toBe(`line ${sent - 1}`);
  });

  it('drops the oldest lines once their text passes the memory bound', () => {
    // Lines of 64 Ki characters: 32 MiB holds 255 of them, far below the line bound.
    const long = 'x'.repeat(64 * 1024);
    const kept = filled(new KeptLogLines(), 1_000, (n) => `${n} ${long}`);
    // Each of the newest is "NNN " and the 64 KiB: 2 bytes a character and 64 for the line.
    expect(kept.count).toBe(Math.floor(LOG_VIEW_BOUND.maxBytes / (2 * (long.length + 4) + 64)));
    expect(kept.count + kept.dropped).toBe(1_000);
    expect(kept.at(kept.count - 1).line.startsWith('999 ')).toBe(true);
  });

  it('copies the kept lines in order, and after clear only what came since', () => {
    const kept = filled(new KeptLogLines({ maxLines: 3, maxBytes: 1 << 20 }), 5);
    expect(kept.text()).toBe('line 2\nline 3\nline 4');
    kept.clear();
    expect([kept.count, kept.dropped, kept.text()]).toEqual([0, 0, '']);
    kept.push(line('after'));
    expect(kept.text()).toBe('after');
  });

  it('gives each line a number of its own that stays while older lines go and after clear', () => {
    const kept = filled(new KeptLogLines({ maxLines: 2, maxBytes: 1 << 20 }), 2);
    const second = kept.numberOf(1);
    kept.push(line('third'));
    expect(kept.numberOf(0)).toBe(second);
    kept.clear();
    kept.push(line('fourth'));
    expect(kept.numberOf(0)).toBeGreaterThan(second + 1);
  });

  it.each([
    [1, '1 earlier line dropped: this view keeps the newest 100,000 lines (at most 32 MiB)'],
    [150_001, '150,001 earlier lines dropped: this view keeps the newest 100,000 lines (at most 32 MiB)']
  ])('says how many lines it dropped (%d)', (dropped, text) => {
    expect(droppedNotice(dropped)).toBe(text);
  });
});
