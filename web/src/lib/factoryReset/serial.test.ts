import { describe, expect, it } from 'vitest';
import { expectedHostname, validateSerial } from './serial';

describe('validateSerial', () => {
  it.each([
    ['  7305519000022 ', { ok: true, serial: '7305519000022' }],
    [
      '730551900002',
      { ok: false, message: 'Serial number must be exactly 13 digits: 7-digit model prefix + 6-digit serial.' }
    ],
    [
      '73055190000222',
      { ok: false, message: 'Serial number must be exactly 13 digits: 7-digit model prefix + 6-digit serial.' }
    ],
    ['', { ok: false, message: 'Serial number must be exactly 13 digits: 7-digit model prefix + 6-digit serial.' }],
    ['730551900002a', { ok: false, message: 'Serial number must contain only digits.' }],
    ['7305519 00022', { ok: false, message: 'Serial number must contain only digits.' }],
    ['1234567000022', { ok: false, message: 'Unknown model prefix 1234567. Known prefix: 7305519 (QM4264R).' }]
  ])('%j', (text, result) => {
    expect(validateSerial(text)).toEqual(result);
  });
});

describe('expectedHostname', () => {
  it('is the model and the last six digits', () => {
    expect(expectedHostname(' 7305519000022 ')).toBe('QM4264R-000022');
    expect(expectedHostname('7305519123456')).toBe('QM4264R-123456');
  });

  it('refuses an invalid serial with its validation message', () => {
    expect(() => expectedHostname('1234567000022')).toThrow('Unknown model prefix 1234567');
  });
});
