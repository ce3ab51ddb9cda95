// Arguments of the window and opener plug-ins that are off the usual path, through the real bridge of
// the real program: an error names the key that is wrong, a label that is not a window label is refused
// rather than taken for the caller's window, and a folder given with a trailing slash is shown in its
// parent folder like any other item.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { App, waitFor } from '../lib/app.mjs';

let app;
before(async () => {
  app = await App.start();
});
after(async () => {
  await app?.stop();
});

test('the window plug-in names the argument that is wrong and refuses a label that is not text', async () => {
  const point = 'plugin:window|monitor_from_point';
  const cases = [
    [
      point,
      { x: '10', y: 10 },
      {
        ok: false,
        error: `invalid args \`x\` for command \`${point}\`: invalid type: string, expected a whole number of pixels`
      }
    ],
    [
      point,
      { x: 10, y: 1.5 },
      {
        ok: false,
        error: `invalid args \`y\` for command \`${point}\`: invalid type: number, expected a whole number of pixels`
      }
    ],
    [
      point,
      { x: 10 },
      {
        ok: false,
        error: `invalid args \`y\` for command \`${point}\`: command monitor_from_point missing required key y`
      }
    ],
    [
      'plugin:window|title',
      { label: 5 },
      {
        ok: false,
        error: 'invalid args `label` for command `plugin:window|title`: invalid type: number, expected a string'
      }
    ],
    [
      'plugin:window|is_visible',
      { label: { label: 'main' } },
      {
        ok: false,
        error: 'invalid args `label` for command `plugin:window|is_visible`: invalid type: object, expected a string'
      }
    ],
    // No label, or null for none, is the caller's window.
    ['plugin:window|title', { label: null }, { ok: true, value: 'QM4200 Interface' }],
    ['plugin:window|title', { label: 'main' }, { ok: true, value: 'QM4200 Interface' }]
  ];
  const outcomes = [];
  for (const [name, args] of cases) outcomes.push([name, args, await app.invoke(name, args)]);
  assert.deepEqual(outcomes, cases);
});

test('revealing a folder given with a trailing slash opens the folder that holds it', async () => {
  const folder = path.join(app.dirs.home, 'reveal-this-folder');
  fs.mkdirSync(folder);
  // This run has no session bus, so no file manager answers: the folder holding the item is opened.
  assert.deepEqual(await app.invoke('plugin:opener|reveal_item_in_dir', { path: `${folder}/` }), {
    ok: true,
    value: null
  });
  const opened = () =>
    fs.existsSync(app.dirs.openedFile) ? fs.readFileSync(app.dirs.openedFile, 'utf8').split('\n').filter(Boolean) : [];
  await waitFor('a folder to be opened', () => opened().length > 0, { timeoutMs: 120000 });
  assert.deepEqual(opened(), [app.dirs.home]);
});
