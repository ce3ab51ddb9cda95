import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { expect, it } from 'vitest';

const cli = fileURLToPath(new URL('./cli.ts', import.meta.url));

it('starts a device on the given address and prints its ports', async () => {
  const child = spawn(process.execPath, ['--import', 'tsx', cli, '--host', '127.0.0.1', '--port', '0', '--serial', '7305519000007', '--firmware', '0.2.3'], { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    const lines = createInterface({ input: child.stdout! });
    const [first] = (await once(lines, 'line')) as [string];
    const ready = JSON.parse(first) as { event: string; port: number; control_port: number; hostname: string };
    expect(ready).toMatchObject({ event: 'ready', host: '127.0.0.1', hostname: 'QM4264R-000007' });
    const info = (await (await fetch(`http://127.0.0.1:${ready.port}/v0/management/info`)).json()) as Record<string, unknown>;
    expect(info).toMatchObject({ serial_number: '7305519000007', firmware_version: '0.2.3' });
    const state = (await (await fetch(`http://127.0.0.1:${ready.control_port}/control/state`)).json()) as { up: boolean };
    expect(state.up).toBe(true);
  } finally {
    child.kill('SIGTERM');
    await once(child, 'exit');
  }
});

it('refuses a port that is not a number', async () => {
  const child = spawn(process.execPath, ['--import', 'tsx', cli, '--port', 'eighty'], { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr!.on('data', (chunk) => (stderr += String(chunk)));
  const [code] = (await once(child, 'exit')) as [number];
  expect(code).toBe(2);
  expect(stderr).toContain('--port needs a whole number');
});
