import { describe, expect, it } from 'vitest';
import { deviceUrl, formatDeviceAddress, isLanDeviceAddress, reconnectCandidates, stripDevicePort } from './address';

describe('formatDeviceAddress', () => {
  it.each([
    ['192.168.1.20', undefined, '192.168.1.20:8080'],
    ['192.168.1.20:80', undefined, '192.168.1.20:80'],
    ['fe80::1', undefined, '[fe80::1]:8080'],
    ['[fe80::1]:8080', undefined, '[fe80::1]:8080'],
    ['[fe80::1]', undefined, '[fe80::1]:8080'],
    ['device-1.local', undefined, 'device-1.local:8080'],
    ['device-1.local', 0, 'device-1.local:8080'],
    ['device-1.local', 9000, 'device-1.local:9000'],
    ['2001:db8::5', 80, '[2001:db8::5]:80']
  ])('%s with port %s gives %s', (host, port, expected) => {
    expect(formatDeviceAddress(host, port)).toBe(expected);
  });
});

describe('stripDevicePort', () => {
  it.each([
    ['[fe80::1]:8080', 'fe80::1'],
    ['[fe80::1', '[fe80::1'],
    ['192.168.1.20:8080', '192.168.1.20'],
    ['fe80::1', 'fe80::1'],
    ['device-1.local', 'device-1.local']
  ])('%s gives %s', (host, expected) => {
    expect(stripDevicePort(host)).toBe(expected);
  });
});

describe('reconnectCandidates', () => {
  it('lists the record addresses first and never repeats an address', () => {
    const record = { ips: ['10.0.0.5', 'fe80::2'], hostname: 'QM4264R-000042', port: 8080 };
    expect(reconnectCandidates('10.0.0.5:8080', record)).toEqual(['10.0.0.5:8080', '[fe80::2]:8080', '10.0.0.5:80']);
  });

  it('falls back to the host alone without a record', () => {
    expect(reconnectCandidates('QM4264R-000042.local')).toEqual([
      'QM4264R-000042.local:8080',
      'QM4264R-000042.local:80'
    ]);
    expect(reconnectCandidates('10.0.0.5:9000')).toEqual(['10.0.0.5:9000', '10.0.0.5:8080', '10.0.0.5:80']);
  });
});

// The same set the native discovery drops: an announced address must not point the pages at this
// machine or at a group address.
describe('isLanDeviceAddress', () => {
  it.each([
    ['127.0.0.1', false],
    ['127.255.255.254', false],
    ['126.255.255.255', true],
    ['128.0.0.0', true],
    ['0.0.0.0', false],
    ['0.0.0.1', false],
    ['0.1.2.3', false],
    ['1.0.0.0', true],
    ['224.0.0.251', false],
    ['239.255.255.255', false],
    ['223.255.255.255', true],
    ['240.0.0.0', true],
    ['255.255.255.255', false],
    ['255.255.255.254', true],
    ['192.168.1.20', true],
    ['::1', false],
    ['0:0:0:0:0:0:0:1', false],
    ['::', false],
    ['::2', false],
    ['::127.0.0.1', false],
    ['::10.77.0.2', true],
    ['64:ff9b::7f00:1', false],
    ['64:ff9b::0.1.2.3', false],
    ['64:ff9b::a14:1e28', true],
    ['64:ff9b:1::7f00:1', true],
    ['2001::2', true],
    ['ff02::fb', false],
    ['FF00::', false],
    ['feff::1', true],
    ['::ffff:127.0.0.1', false],
    ['::ffff:7f00:1', false],
    ['::ffff:0.0.0.0', false],
    ['::ffff:224.0.0.251', false],
    ['::ffff:255.255.255.255', false],
    ['::ffff:192.168.1.20', true],
    ['2001:db8::5', true],
    ['fe80::2', true],
    ['localhost', false],
    ['127.0.0.1:8080', false],
    ['', false]
  ])('%s: %s', (address, lan) => {
    expect(isLanDeviceAddress(address)).toBe(lan);
  });

  it('keeps such addresses out of the reconnection candidates', () => {
    const record = { ips: ['127.0.0.1', '::1', '::ffff:127.0.0.1', '10.0.0.5', '0.0.0.0'], hostname: 'b', port: 8999 };
    expect(reconnectCandidates('10.0.0.5:8080', record)).toEqual(['10.0.0.5:8999', '10.0.0.5:8080', '10.0.0.5:80']);
  });
});

describe('deviceUrl', () => {
  it.each([
    ['192.168.1.20', '/v0/events', 'ws', 'ws://192.168.1.20:8080/v0/events'],
    ['192.168.1.20:80', '/v0/management/info', 'http', 'http://192.168.1.20:80/v0/management/info'],
    ['fe80::1', '/v0', 'http', 'http://[fe80::1]:8080/v0'],
    ['[2001:db8::5]:9000', '/v0/x?tail=100', 'http', 'http://[2001:db8::5]:9000/v0/x?tail=100'],
    ['QM4264R-000042.local', '/v0', 'http', 'http://QM4264R-000042.local:8080/v0'],
    ['bench:0', '/v0', 'http', 'http://bench:8080/v0']
  ] as const)('%s and %s give %s', (address, path, scheme, expected) => {
    expect(deviceUrl(address, path, scheme)).toBe(expected);
  });

  it.each([
    '127.0.0.1:8999/loopback-hit?x=1#.local:8080',
    'bench.local:8080/x',
    'bench.local:80x',
    'bench.local:65536',
    'user@10.0.0.5:8080',
    '[fe80::1%eth0]:8080',
    '[127.0.0.1]:8080',
    '[fe80::1]x',
    '10.0.0.5.local/..:8080',
    'a b:8080',
    '10.0.0.256',
    ''
  ])('refuses the address %j', (address) => {
    expect(() => deviceUrl(address, '/v0')).toThrow('Not a device address');
  });

  it.each(['v0', '/v0#x', '/v0/ x', '/v0\\..'])('refuses the path %j', (path) => {
    expect(() => deviceUrl('10.0.0.5', path)).toThrow('Not a device path');
  });
});
