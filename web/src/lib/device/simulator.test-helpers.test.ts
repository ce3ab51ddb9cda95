import { afterAll, beforeAll, expect, it } from 'vitest';
import { startSimulator, type Simulator } from './simulator.test-helpers';

// A busy machine can take longer than a default hook limit to start the simulator; the files whose
// set-up starts one must wait for it to be ready rather than fail.
let sim: Simulator;
beforeAll(async () => {
  sim = await startSimulator([], { startDelayMs: 12_000 });
});
afterAll(async () => {
  await sim?.stop();
});

it('a file runs after a simulator that was slow to start', async () => {
  const state = await sim.control<{ identity: { hostname: string } }>('GET', '/state');
  expect(state.identity.hostname).toBe('QM4264R-000042');
});
