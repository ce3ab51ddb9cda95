// Test helper: runs the simulated qm4200 of tests/rig as a child process on a free loopback port and
// drives it through its control API.
import { type ChildProcess, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, beforeEach } from 'vitest';
import type { RequestRecord } from '../../../../tests/rig/src/request-log';
import { PATIENT_LIMIT_MS } from './timeouts.test-helpers';

// The rig's own types, so that a change there breaks the tests' build rather than leaving a stale copy.
export type { Rule } from '../../../../tests/rig/src/knobs';
export type { RequestRecord };

// A string, not a URL object: the page test environment has its own URL class.
const RIG = `${resolve(dirname(fileURLToPath(import.meta.url)), '../../../../tests/rig')}/`;

export interface Simulator {
  /** "127.0.0.1:<port>", the address to open. */
  host: string;
  port: number;
  control<T = unknown>(method: string, path: string, body?: unknown): Promise<T>;
  /** Back to the start: state, switches, event connections and the request log. */
  reset(): Promise<void>;
  requests(): Promise<RequestRecord[]>;
  stop(): Promise<void>;
}

/** How long a start may take: the patient limit (a loaded machine has taken 15 s to compile and start
 * the simulator), below the hook limit of vite.config.ts. */
export const SIMULATOR_START_LIMIT_MS = PATIENT_LIMIT_MS;

export interface StartOptions {
  /** Holds the simulator's process this long before it starts, as a slow machine would. */
  startDelayMs?: number;
}

export async function startSimulator(args: string[] = [], options: StartOptions = {}): Promise<Simulator> {
  if (!existsSync(`${RIG}node_modules/tsx`)) {
    throw new Error(`The device simulator is not installed: run "npm ci" in ${RIG}`);
  }
  const delay = options.startDelayMs
    ? [
        '--import',
        `data:text/javascript,Atomics.wait(new Int32Array(new SharedArrayBuffer(4)),0,0,${options.startDelayMs})`
      ]
    : [];
  const child: ChildProcess = spawn(
    process.execPath,
    [...delay, '--import', 'tsx', 'src/cli.ts', '--host', '127.0.0.1', '--port', '0', ...args],
    { cwd: RIG, stdio: ['ignore', 'pipe', 'inherit'] }
  );
  const ready = await new Promise<{ port: number; control_port: number }>((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGTERM');
      reject(new Error(`the device simulator did not start within ${SIMULATOR_START_LIMIT_MS / 1000} s`));
    }, SIMULATOR_START_LIMIT_MS);
    child.once('exit', (code) => reject(new Error(`the device simulator exited with ${code}`)));
    createInterface({ input: child.stdout! }).on('line', (line) => {
      const notice = JSON.parse(line) as { event: string; port: number; control_port: number };
      if (notice.event === 'ready') {
        clearTimeout(timer);
        resolve(notice);
      }
    });
  });
  const controlBase = `http://127.0.0.1:${ready.control_port}/control`;
  const control = async <T>(method: string, path: string, body?: unknown): Promise<T> => {
    const answer = await fetch(`${controlBase}${path}`, {
      method,
      body: body === undefined ? undefined : JSON.stringify(body)
    });
    const value = (await answer.json()) as T;
    if (!answer.ok) throw new Error(`control ${method} ${path}: ${JSON.stringify(value)}`);
    return value;
  };
  return {
    host: `127.0.0.1:${ready.port}`,
    port: ready.port,
    control,
    reset: async () => {
      await control('POST', '/reset');
    },
    requests: () => control<RequestRecord[]>('GET', '/requests'),
    stop: async () => {
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await exited;
    }
  };
}

/**
 * One simulator for the enclosing file or block: started before its first test, reset before each test,
 * stopped after its last. The handle stands for the running simulator from the first test on.
 */
export function useSimulator(args: string[] = [], options: StartOptions = {}): Simulator {
  let started: Simulator | undefined;
  beforeAll(async () => {
    started = await startSimulator(args, options);
  });
  afterAll(async () => {
    await started?.stop();
  });
  beforeEach(async () => {
    await running().reset();
  });
  const running = (): Simulator => {
    if (!started) throw new Error('the simulator is used outside the tests it was started for');
    return started;
  };
  return {
    get host() {
      return running().host;
    },
    get port() {
      return running().port;
    },
    control: <T>(method: string, path: string, body?: unknown) => running().control<T>(method, path, body),
    reset: () => running().reset(),
    requests: () => running().requests(),
    stop: () => running().stop()
  };
}
