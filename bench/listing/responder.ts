// Many simulated devices behind one HTTP server: it listens on every address of its namespace and
// answers the information read of the device at the address it was asked at (serial number and host
// name from the address's index), with the device's CORS answers. Run inside the namespace:
//   node --import tsx bench/listing/responder.ts PREFIX    (addresses PREFIX.<hi>.<lo>, index hi*256+lo)
import http from 'node:http';
import { defaultCapabilities, deviceInfo } from '../../tests/rig/src/info.ts';
import { defaultIdentity } from '../../tests/rig/src/identity.ts';

const prefix = process.argv[2] ?? '10.78';
const usage = { diskUsed: 1, diskTotal: 2, dockerUsed: 1, ramUsed: 1, ramTotal: 2, cpuTemperature: 40 };
const cors = {
  'access-control-allow-origin': '*',
  'access-control-allow-methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
  'access-control-allow-headers': 'content-type, x-qm4200-session'
};

export function serialOf(index: number): string {
  return `7305519${String(index).padStart(6, '0')}`;
}

http
  .createServer((q, r) => {
    const local = (q.socket.localAddress ?? '').replace(/^::ffff:/, '');
    const parts = local.split('.').map(Number);
    if (q.method === 'OPTIONS') return r.writeHead(204, cors).end();
    if (!local.startsWith(`${prefix}.`) || q.url !== '/v0/management/info') return r.writeHead(404, cors).end();
    const index = parts[2] * 256 + parts[3];
    const info = deviceInfo(defaultIdentity({ serialNumber: serialOf(index) }), defaultCapabilities(), usage);
    r.writeHead(200, { ...cors, 'content-type': 'application/json' }).end(JSON.stringify(info));
  })
  .listen(8080, '0.0.0.0', () => console.log('"ready"'));
