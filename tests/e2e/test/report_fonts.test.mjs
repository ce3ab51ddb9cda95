// Printing the test report in the real program where the user's cache folder cannot be written: the
// report's fonts go to a folder of this run in the temporary folder, and the end of the program removes it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { App, makeHome, removeHome, waitFor } from '../lib/app.mjs';

test('without a writable cache folder the report prints, and its font folder is gone after the exit', async (t) => {
  const dirs = makeHome();
  t.after(() => removeHome(dirs));
  // A file where the cache folder should be.
  fs.rmSync(dirs.cache, { recursive: true });
  fs.writeFileSync(dirs.cache, 'not a folder');
  const tmp = path.join(dirs.root, 'tmp');
  fs.mkdirSync(tmp);
  const fontFolders = () => fs.readdirSync(tmp).filter((name) => name.startsWith('qm4200-report-fonts-'));

  const app = await App.start({ dirs, env: { TMPDIR: tmp } });
  try {
    // Drawing the report in a debug build on a busy machine may take a while: one patient limit.
    await app.request('POST', '/timeouts', { script: 300000 });
    const pdf = path.join(dirs.home, 'report.pdf');
    const args = { path: pdf, serialNumber: '7305519000042', firmwareRevision: '0.5.0', hardwareRevision: 'v2' };
    assert.deepEqual(await app.invoke('generate_calibration_report', args), { ok: true, value: null });

    const text = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' });
    assert.match(text, /7305519000042/);
    const fonts = execFileSync('pdffonts', [pdf], { encoding: 'utf8' }).split('\n').slice(2).filter(Boolean);
    assert.ok(fonts.length > 0, 'the report names its fonts');
    for (const line of fonts) assert.match(line, /^\w{6}\+(Montserrat|DejaVuSansMono)\S*\s.*\syes\s+yes\s+yes\s/, line);
    assert.equal(fontFolders().length, 1, 'one font folder for the run');

    const pid = app.pid();
    await app.request('DELETE', '/window').catch(() => {});
    await waitFor('the process to end', () => !fs.existsSync(`/proc/${pid}`), { timeoutMs: 120000 });
    assert.deepEqual(fontFolders(), []);
    assert.match(app.log(), /exiting with code 0\n$/);
  } finally {
    await app.stop();
  }
});
