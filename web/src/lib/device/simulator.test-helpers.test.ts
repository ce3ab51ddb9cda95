import { expect, it } from 'vitest';
import { useSimulator } from './simulator.test-helpers';

// A busy machine can take longer than a default hook limit to start the simulator; the files whose
// set-up starts one must wait for it to be ready rather than fail.
const sim = useSimulator([], { startDelayMs: 12_000 });

it('a file runs after a simulator that was slow to start', async () => {
  const state = await sim.control<{ identity: { hostname: string } }>('GET', '/state');
  expect(state.identity.hostname).toBe('QM4264R-000042');
});
