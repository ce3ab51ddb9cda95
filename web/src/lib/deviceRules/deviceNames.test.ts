import { describe, expect, it } from 'vitest';
import { deviceDisplayName, isEarlyRevision, supportsStandaloneProjects } from './deviceNames';

const device = (serial: string, firmware = '0.5.0', model = 'QM4200') => ({
  info: { model, serial_number: serial, firmware_version: firmware }
});

describe('device names and gates', () => {
  it.each([
    ['7305519000123', 'QM4200 #000123'],
    ['12345', 'QM4200 #12345']
  ])('display name of serial %s is %s', (serial, name) => {
    expect(deviceDisplayName(device(serial))).toBe(name);
  });

  it.each([
    ['7305519000007', true],
    ['7305519000001', true],
    ['7305519000008', false],
    ['7305519000000', false],
    ['730551900007', false],
    ['7305518000003', false],
    ['73055190000x3', false]
  ])('serial %s early revision: %s', (serial, early) => {
    expect(isEarlyRevision(device(serial))).toBe(early);
  });

  it.each([
    ['0.2.4', true],
    ['0.2.3', false],
    ['0.2.3-rc1', false],
    ['1.0.0', true],
    ['garbage', false]
  ])('firmware %s supports standalone projects: %s', (firmware, yes) => {
    expect(supportsStandaloneProjects(device('7305519000100', firmware))).toBe(yes);
  });
});
