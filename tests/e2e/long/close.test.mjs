// Closing the window while discovery works: a private test network (real Avahi in network namespaces)
// with one announced device, and the real program started and closed inside its host namespace
// (netns/close.scenario.mjs) many times. The runner bounds each file as a whole by its default limit, too
// short for twenty runs on a busy machine, so this file lives in long/ with a limit of its own (package.json).
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { runNestedTests } from '../lib/nested.mjs';
import { ensureDisplay, repo } from '../lib/app.mjs';
import { needsProgramBuilt, needsRoot, skipReason } from '../lib/skip_reason.mjs';

const testnet = path.join(repo, 'scripts/testnet');
const device = 'QM4264R-000201';

const why = skipReason(needsRoot, needsProgramBuilt);

describe('closing on a test network', { skip: why }, () => {
  const env = { ...process.env };

  before(async () => {
    await ensureDisplay();
    env.DISPLAY = process.env.DISPLAY;
    env.QM_TESTNET = execFileSync(testnet, ['up'], { encoding: 'utf8' }).trim();
    execFileSync(testnet, ['add-device', device, '10.77.0.21', '8080'], {
      env,
      stdio: ['ignore', 'ignore', 'inherit']
    });
  });

  after(() => {
    if (env.QM_TESTNET) execFileSync(testnet, ['down'], { env, stdio: 'inherit' });
  });

  it("keeps discovery's last line in every run's log", { timeout: 2400000 }, () =>
    runNestedTests({
      command: testnet,
      args: ['exec-host'],
      file: path.join(repo, 'tests/e2e/netns/close.scenario.mjs'),
      env: { ...env, QM_E2E_DEVICE: device },
      passes: 1,
      timeoutMs: 2380000
    })
  );
});
