// A throw-away certificate authority and a server certificate signed by it, plus a hosts file that
// resolves the server's name to loopback: tests bind-mount the CA and hosts files over the system's inside
// a private mount namespace, so the program verifies TLS as it always does.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

/** Writes ca.crt, server.key, server.crt and hosts into `dir` for the server name `name`. */
export function makeTestCertificates(dir, name) {
  const at = (file) => path.join(dir, file);
  const openssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  openssl(
    'req',
    '-x509',
    '-newkey',
    'rsa:2048',
    '-nodes',
    '-keyout',
    at('ca.key'),
    '-out',
    at('ca.crt'),
    '-days',
    '2',
    '-subj',
    '/CN=qm4200 test CA',
    '-addext',
    'basicConstraints=critical,CA:TRUE',
    '-addext',
    'keyUsage=critical,keyCertSign'
  );
  openssl(
    'req',
    '-newkey',
    'rsa:2048',
    '-nodes',
    '-keyout',
    at('server.key'),
    '-out',
    at('server.csr'),
    '-subj',
    `/CN=${name}`
  );
  const san = /^[\d.]+$/.test(name) ? `IP:${name}` : `DNS:${name}`;
  fs.writeFileSync(at('server.ext'), `subjectAltName=${san}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n`);
  openssl(
    'x509',
    '-req',
    '-in',
    at('server.csr'),
    '-CA',
    at('ca.crt'),
    '-CAkey',
    at('ca.key'),
    '-CAcreateserial',
    '-out',
    at('server.crt'),
    '-days',
    '2',
    '-extfile',
    at('server.ext')
  );
  fs.writeFileSync(at('hosts'), `${fs.readFileSync('/etc/hosts', 'utf8')}\n127.0.0.1 ${name}\n`);
  return { key: at('server.key'), cert: at('server.crt'), ca: at('ca.crt'), hosts: at('hosts') };
}
