// The distribution host the program was built with (QM_UPDATE_HOST in its build folder), as name and
// port; QM_E2E_UPDATE_HOST names another. A name under ".invalid" is the placeholder, which the program
// never asks.
import fs from 'node:fs';
import path from 'node:path';
import { binary } from './app.mjs';

export function distributionHost() {
  if (process.env.QM_E2E_UPDATE_HOST) return splitHost(process.env.QM_E2E_UPDATE_HOST);
  const cache = path.resolve(path.dirname(binary), '..', 'CMakeCache.txt');
  const text = fs.existsSync(cache) ? fs.readFileSync(cache, 'utf8') : '';
  return splitHost(/^QM_UPDATE_HOST:\w+=(.*)$/m.exec(text)?.[1]?.trim() || 'updates.qm4200.invalid');
}

function splitHost(host) {
  const [name, port] = host.split(':');
  return { host, name, port: Number(port ?? 443), placeholder: /(^|\.)invalid\.?$/i.test(name) };
}
