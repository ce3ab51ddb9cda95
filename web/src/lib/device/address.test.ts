import { describe, expect, it } from 'vitest';
import { formatDeviceAddress, reconnectCandidates, stripDevicePort } from './address';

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
    expect(reconnectCandidates('QM4264R-000042.local')).toEqual(['QM4264R-000042.local:8080', 'QM4264R-000042.local:80']);
    expect(reconnectCandidates('10.0.0.5:9000')).toEqual(['10.0.0.5:9000', '10.0.0.5:8080', '10.0.0.5:80']);
  });
});
