// Start-up without a driver: the notice for an invalid log level, and the fatal start-up errors.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { ensureDisplay, launch as start, makeHome, removeHome, waitFor } from '../lib/app.mjs';

test('an invalid log level prints its notice and start-up goes on at DEBUG', async (t) => {
  await ensureDisplay();
  const dirs = makeHome();
  t.after(() => removeHome(dirs));
  const run = start(dirs, { MORVESSA_QM4200_LOG_LEVEL: 'verbose' });
  try {
    await waitFor('the first page', () => run.stdout.includes('page loaded: app://localhost/'));
    assert.equal(
      run.stderr.split('\n')[0],
      'Invalid MORVESSA_QM4200_LOG_LEVEL value "verbose", falling back to "debug"'
    );
    assert.match(run.stdout, / DEBUG \[qm_shell::app\] window main created hidden/);
  } finally {
    run.child.kill('SIGKILL');
  }
});

test('a log folder that cannot be created ends start-up with the fatal text', async (t) => {
  await ensureDisplay();
  const dirs = makeHome();
  t.after(() => removeHome(dirs));
  fs.rmSync(dirs.data, { recursive: true });
  fs.writeFileSync(dirs.data, 'a file where the data folder should be');
  const run = start(dirs, {});
  await waitFor('the process to end', () => run.code !== undefined);
  assert.equal(run.code, 1);
  assert.match(run.stderr, /^error while running qm4200-interface application: .*logs.*\n$/);
});

test('no display ends start-up with the fatal text', async (t) => {
  const dirs = makeHome();
  t.after(() => removeHome(dirs));
  const run = start(dirs, { DISPLAY: '', WAYLAND_DISPLAY: '' });
  await waitFor('the process to end', () => run.code !== undefined);
  assert.equal(run.code, 1);
  assert.match(run.stderr, /^error while running qm4200-interface application: /);
  assert.equal(fs.existsSync(path.join(dirs.data, 'com.morvessa.qm4200-interface/logs')), false);
});
