import { describe, expect, it } from 'vitest';
import { checkPortMapping } from './portMappingForm';
import { keyLines } from './sshKeyLines';

const listed = [{ host: 8080, container: 22, proto: 'tcp' as const }];

describe('checkPortMapping', () => {
  it.each([
    ['', '22', 'Host and container ports are both required.'],
    ['8081', '  ', 'Host and container ports are both required.'],
    ['1e3', '22', 'Host port must be a number from 1 to 65535.'],
    ['0', '22', 'Host port must be a number from 1 to 65535.'],
    ['65536', '22', 'Host port must be a number from 1 to 65535.'],
    ['8081', '-1', 'Container port must be a number from 1 to 65535.'],
    [' 8080 ', '22', 'Host port 8080 is already mapped.'],
    ['08080', '80', 'Host port 08080 is already mapped.']
  ])('refuses host %j, container %j', (host, container, message) => {
    expect(checkPortMapping(host, container, 'udp', listed)).toEqual({ ok: false, message });
  });

  it('trims and accepts a new host port, whatever the container and protocol', () => {
    expect(checkPortMapping(' 8080 ', '22', 'tcp', [])).toEqual({
      ok: true,
      mapping: { host: 8080, container: 22, proto: 'tcp' }
    });
    expect(checkPortMapping('65535', '22', 'udp', listed)).toEqual({
      ok: true,
      mapping: { host: 65535, container: 22, proto: 'udp' }
    });
  });
});

describe('keyLines', () => {
  it('takes trimmed non-empty lines', () => {
    expect(keyLines(' ssh-ed25519 A a \n\n  \nssh-rsa B b')).toEqual(['ssh-ed25519 A a', 'ssh-rsa B b']);
  });
});
