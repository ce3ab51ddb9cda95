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
    expect(discoveryCandidates({ ips: ['10.0.0.5', 'fe80::2', '10.0.0.5'], hostname: 'bench-2', port: 8080 })).toEqual([
      '10.0.0.5:8080',
      '[fe80::2]:8080',
      'bench-2.local:8080',
      'bench.local:8080'
    ]);
  });

  it('uses the default port for a port of 0 and adds no stripped name when nothing is stripped', () => {
    expect(discoveryCandidates({ ips: [], hostname: 'bench', port: 0 })).toEqual(['bench.local:8080']);
  });
});

describe('discoveryCandidates with names that are no host names', () => {
  // Whatever the announcer calls itself, only its announced addresses (and a plain host name) are tried.
  it.each([
    ['a loopback port, path, query and fragment', '127.0.0.1:8999/loopback-hit?x=1#'],
    ['another host and port', '10.77.0.14:8080'],
    ['a path', 'bench/x'],
    ['a query', 'bench?x=1'],
    ['a fragment', 'bench#x'],
    ['user information', 'user@10.77.0.14'],
    ['an IPv4 address', '10.77.0.14'],
    ['a number read as an address', '2130706433'],
    ['a hexadecimal address', '0x7f000001'],
    ['an IPv6 address', 'fe80::1'],
    ['a bracketed IPv6 address', '[::1]'],
    ['blanks', 'bench 1'],
    ['a backslash', 'bench\\10.77.0.14'],
    ['percent escapes', 'bench%2f..'],
    ['an underscore', 'bench_1'],
    ['an empty label', 'bench..x'],
    ['a leading hyphen', '-bench'],
    ['a label longer than 63', 'b'.repeat(64)],
    ['an empty name', ''],
    ['non-ASCII letters', 'bänch']
  ])('%s (%s)', (_, hostname) => {
    expect(discoveryCandidates({ ips: ['10.77.0.13'], hostname, port: 8080 })).toEqual(['10.77.0.13:8080']);
  });

  it('leaves out a stripped name that reads as an address', () => {
    expect(discoveryCandidates({ ips: [], hostname: '12-3', port: 8080 })).toEqual(['12-3.local:8080']);
  });

  it.each([
    ['IPv4 loopback', '127.0.0.1'],
    ['the far end of IPv4 loopback', '127.1.2.3'],
    ['IPv6 loopback', '::1'],
    ['IPv4-mapped loopback', '::ffff:127.0.0.1'],
    ['the IPv4 unspecified address', '0.0.0.0'],
    ['the IPv6 unspecified address', '::'],
    ['IPv4 multicast', '224.0.0.251'],
    ['IPv6 multicast', 'ff02::fb'],
    ['the limited broadcast', '255.255.255.255'],
    ['IPv4-mapped multicast', '::ffff:239.1.1.1']
  ])('leaves out %s (%s)', (_, ip) => {
    expect(discoveryCandidates({ ips: [ip, '10.77.0.13'], hostname: 'b', port: 8999 })).toEqual([
      '10.77.0.13:8999',
      'b.local:8999'
    ]);
  });

  it('leaves out announced addresses that are no IP literals', () => {
    expect(
      discoveryCandidates({
        ips: ['127.0.0.1:8999/x', 'evil.example', '10.77.0.13', '2001:db8::5'],
        hostname: 'b',
        port: 80
      })
    ).toEqual(['10.77.0.13:80', '[2001:db8::5]:80', 'b.local:80']);
  });
});

describe('mergeBySerial', () => {
  const d = (name: string, serial: string) => ({ name, info: { serial_number: serial } });
  it('keeps the existing first and appends only new serial numbers', () => {
    const merged = mergeBySerial([d('a', '1')], [d('b', '2'), d('c', '1'), d('e', '2'), d('f', '3')]);
    expect(merged.map((x) => x.name)).toEqual(['a', 'b', 'f']);
  });
});
