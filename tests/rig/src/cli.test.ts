import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { expect, it } from 'vitest';

const cli = fileURLToPath(new URL('./cli.ts', import.meta.url));

it('starts a device on the given address and prints its ports', async () => {
  const child = spawn(
    process.execPath,
    ['--import', 'tsx', cli, '--host', '127.0.0.1', '--port', '0', '--serial', '7305519000007', '--firmware', '0.2.3'],
    { stdio: ['ignore', 'pipe', 'inherit'] }
  );
  try {
    const lines = createInterface({ input: child.stdout! });
    const [first] = (await once(lines, 'line')) as [string];
    const ready = JSON.parse(first) as { event: string; port: number; control_port: number; hostname: string };
    expect(ready).toMatchObject({ event: 'ready', host: '127.0.0.1', hostname: 'QM4264R-000007' });
    const info = (await (await fetch(`http://127.0.0.1:${ready.port}/v0/management/info`)).json()) as Record<
      string,
      unknown
    >;
    expect(info).toMatchObject({ serial_number: '7305519000007', firmware_version: '0.2.3' });
    const state = (await (await fetch(`http://127.0.0.1:${ready.control_port}/control/state`)).json()) as {
      up: boolean;
    };
    expect(state.up).toBe(true);
  } finally {
    child.kill('SIGTERM');
    await once(child, 'exit');
  }
});

it('refuses a port that is not a number', async () => {
  const child = spawn(process.execPath, ['--import', 'tsx', cli, '--port', 'eighty'], {
    stdio: ['ignore', 'ignore', 'pipe']
  });
  let stderr = '';
  child.stderr!.on('data', (chunk) => (stderr += String(chunk)));
  const [code] = (await once(child, 'exit')) as [number];
  expect(code).toBe(2);
  expect(stderr).toContain('--port needs a whole number');
});

it('runs several devices from one config file, each on its own address', async () => {
  const { mkdtempSync, writeFileSync, rmSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  const { join } = await import('node:path');
  const dir = mkdtempSync(join(tmpdir(), 'qm4200-sim-'));
  const config = join(dir, 'devices.json');
  writeFileSync(
    config,
    JSON.stringify({
      devices: [
        { host: '127.0.0.1', port: 0, identity: { serialNumber: '7305519000101' } },
        {
          host: '127.0.0.2',
          port: 0,
          controlPort: -1,
          identity: { serialNumber: '7305519000102' },
          knobs: { oldFirmware: true }
        }
      ]
    })
  );
  const child = spawn(process.execPath, ['--import', 'tsx', cli, '--config', config], {
    stdio: ['ignore', 'pipe', 'inherit']
  });
  try {
    const lines = createInterface({ input: child.stdout! });
    const ready: { host: string; port: number; hostname: string; control_port: number | null }[] = [];
    for await (const line of lines) {
      ready.push(JSON.parse(line));
      if (ready.length === 2) break;
    }
    expect(ready.map((r) => [r.host, r.hostname])).toEqual([
      ['127.0.0.1', 'QM4264R-000101'],
      ['127.0.0.2', 'QM4264R-000102']
    ]);
    expect(ready[1]!.control_port).toBeNull();
    const second = await fetch(`http://127.0.0.2:${ready[1]!.port}/v0/session/state`);
    expect(second.status).toBe(404);
  } finally {
    child.kill('SIGTERM');
    await once(child, 'exit');
    rmSync(dir, { recursive: true });
  }
});
