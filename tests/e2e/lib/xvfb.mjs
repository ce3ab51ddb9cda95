// A private Xvfb whose display number the server itself picks (-displayfd): it takes the first number
// whose lock it can create, so test processes that start displays at the same moment never share one,
// as they could when each looked for a free number first and then started a server on it.
import { spawn } from 'node:child_process';

/** Starts Xvfb; resolves once it accepts clients, with its display (":N") and its process. */
export function startXvfb() {
  return new Promise((resolve, reject) => {
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe']
    });
    let written = '';
    xvfb.stdio[3].on('data', (chunk) => {
      written += chunk;
      const number = /^(\d+)\n/.exec(written);
      if (!number) return;
      // Nothing more comes on it; an open pipe would keep this process alive.
      xvfb.stdio[3].destroy();
      resolve({ display: `:${number[1]}`, process: xvfb });
    });
    xvfb.once('error', reject);
    xvfb.once('exit', (code, signal) => reject(new Error(`Xvfb ended before it had a display (${signal ?? code})`)));
  });
}
