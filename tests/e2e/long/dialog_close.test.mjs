// A close asked while one of the program's dialogs is open (a file chooser or a message box): a signal,
// the window manager's close button and WebDriver's close all end the dialog, save the window state and
// end the process with status 0, under a real window manager.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { before, test } from 'node:test';

import { App, waitFor } from '../lib/app.mjs';
import { visibleWindow } from '../lib/desktop.mjs';
import { desktopDisplay } from '../lib/window_manager.mjs';

const title = 'QM4200 Interface';
const patient = { timeoutMs: 120000, intervalMs: 100 };

before(() => desktopDisplay());

const dialogs = {
  'a file chooser': [
    'plugin:dialog|open',
    { options: { filters: [{ name: 'RAUC Bundle', extensions: ['raucb'] }] } },
    'Open File'
  ],
  'a file chooser to save': [
    'plugin:dialog|save',
    { options: { defaultPath: 'report.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] } },
    'Save File'
  ],
  'a message box': [
    'plugin:dialog|message',
    { message: 'Keep going?', title: 'E2E question', buttons: 'OkCancel' },
    'E2E question'
  ]
};

const closers = {
  SIGTERM: (app) => process.kill(app.pid(), 'SIGTERM'),
  SIGINT: (app) => process.kill(app.pid(), 'SIGINT'),
  "the window manager's close": () => execFileSync('wmctrl', ['-i', '-c', visibleWindow(title)]),
  "WebDriver's close": (app) => app.request('DELETE', '/window').catch(() => {})
};

const cases = [
  ...Object.keys(closers).flatMap((closer) => [
    [closer, 'a file chooser'],
    [closer, 'a message box']
  ]),
  ['SIGTERM', 'a file chooser to save']
];

for (const [closer, dialog] of cases) {
  test(`${closer} with ${dialog} open saves the state and ends the process with status 0`, async () => {
    const app = await App.start({ firstPageMs: 120000 });
    try {
      await waitFor('the main window', () => visibleWindow(title), patient);
      const pid = app.pid();
      const [command, args, dialogTitle] = dialogs[dialog];
      const answer = app.invoke(command, args).catch((error) => ({ gone: String(error) }));
      await waitFor(`the dialog "${dialogTitle}"`, () => visibleWindow(dialogTitle), patient);
      assert.ok(!fs.existsSync(app.dirs.stateFile), 'no state saved before the close');

      await closers[closer](app);
      await waitFor('the process to end', () => !fs.existsSync(`/proc/${pid}`), patient);
      assert.match(app.log(), /DEBUG \[qm_shell::app\] exiting with code 0\n$/);
      assert.deepEqual(Object.keys(JSON.parse(fs.readFileSync(app.dirs.stateFile, 'utf8'))), ['main']);
      await answer;
    } finally {
      await app.stop();
    }
  });
}
