import { describe, expect, it } from 'vitest';
import { discoveryCandidates, stripInstanceSuffix } from './candidates';
import { mergeBySerial } from './mergeBySerial';

describe('stripInstanceSuffix', () => {
  it.each([
    ['bench-a-2', 'bench-a'],
    ['bench-12', 'bench'],
    ['bench-123', 'bench'],
    ['qm4200-000123', 'qm4200-000123'],
    ['bench-1234', 'bench-1234'],
    ['bench-', 'bench-'],
    ['bench', 'bench']
  ])('%s gives %s', (name, stripped) => {
    expect(stripInstanceSuffix(name)).toBe(stripped);
  });
});

describe('discoveryCandidates', () => {
  it('lists the addresses, the name and the stripped name, without repetitions', () => {
    expect(
      discoveryCandidates({ ips: ['10.0.0.5', 'fe80::2', '10.0.0.5'], hostname: 'bench-2', port: 8080 })
    ).toEqual(['10.0.0.5:8080', '[fe80::2]:8080', 'bench-2.local:8080', 'bench.local:8080']);
  });

  it('uses the default port for a port of 0 and adds no stripped name when nothing is stripped', () => {
    expect(discoveryCandidates({ ips: [], hostname: 'bench', port: 0 })).toEqual(['bench.local:8080']);
  });
});

describe('mergeBySerial', () => {
  const d = (name: string, serial: string) => ({ name, info: { serial_number: serial } });
  it('keeps the existing first and appends only new serial numbers', () => {
    const merged = mergeBySerial([d('a', '1')], [d('b', '2'), d('c', '1'), d('e', '2'), d('f', '3')]);
    expect(merged.map((x) => x.name)).toEqual(['a', 'b', 'f']);
  });
});
