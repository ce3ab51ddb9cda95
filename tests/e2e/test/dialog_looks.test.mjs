// Each file chooser the pages open (the firmware bundle, the calibration results, the test report)
// draws on the screen under a real window manager, as the user sees the whole screen: the chooser is
// not one colour and its corner with the Cancel and Open/Save buttons is drawn; and the main window
// keeps repainting behind it: once the chooser is moved off the page, the uncovered part shows the page
// again. The page holds still meanwhile (its spinner paused), so only that uncovering can repaint it.
// A web view under the driver repaints what is uncovered even after a long still spell, with either
// renderer; a program the user started with the DMA-BUF renderer (which the program now turns off) left
// it one flat colour once a page dialog had been still for a few seconds.
// The pictures go to tests/artifacts/.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { App, repo, waitFor } from '../lib/app.mjs';
import { visibleWindow } from '../lib/desktop.mjs';
import {
  colourCount,
  colourCountIn,
  desktopDisplay,
  screenshotScreen,
  windowGeometry
} from '../lib/window_manager.mjs';

const artifacts = path.join(repo, 'tests/artifacts');
const patient = { timeoutMs: 120000, intervalMs: 200 };

let app;
let main;
before(async () => {
  await desktopDisplay();
  fs.mkdirSync(artifacts, { recursive: true });
  app = await App.start({ firstPageMs: 120000 });
  await app.script(
    `const still = document.createElement("style");
     still.textContent = "*, *::before, *::after { animation-play-state: paused !important; transition: none !important; }";
     document.head.append(still);`
  );
  main = windowGeometry(await waitFor('the main window', () => visibleWindow('QM4200 Interface'), patient));
});
after(() => app?.stop());

const choosers = [
  [
    'firmware-bundle',
    'plugin:dialog|open',
    { options: { multiple: false, directory: false, filters: [{ name: 'RAUC Bundle', extensions: ['raucb'] }] } },
    'Open File'
  ],
  [
    'calibration-results',
    'plugin:dialog|save',
    { options: { defaultPath: 'calibration_7305519000201.json', filters: [{ name: 'JSON', extensions: ['json'] }] } },
    'Save File'
  ],
  [
    'test-report',
    'plugin:dialog|save',
    { options: { defaultPath: 'test_report_7305519000201.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] } },
    'Save File'
  ]
];

for (const [name, command, args, title] of choosers) {
  test(`the chooser for the ${name} is drawn with its buttons, and the page behind it repaints`, async () => {
    const answer = app.invoke(command, args);
    const id = await waitFor(`the chooser "${title}"`, () => visibleWindow(title), patient);
    const screen = path.join(artifacts, `chooser-${name}.png`);
    // Drawn once its buttons' corner shows more than a flat fill (label text, borders).
    await waitFor(
      'the chooser drawn',
      () => {
        screenshotScreen(screen);
        const chooser = windowGeometry(id);
        return (
          colourCountIn(
            screen,
            'NorthWest',
            `260x70+${chooser.x + chooser.width - 260}+${chooser.y + chooser.height - 70}`
          ) > 8
        );
      },
      patient
    );
    const chooser = windowGeometry(id);
    assert.ok(
      colourCountIn(screen, 'NorthWest', `${chooser.width}x${chooser.height}+${chooser.x}+${chooser.y}`) > 50,
      `${screen}: the chooser is nearly one colour`
    );

    // Moved towards the bottom right, the chooser uncovers the top left of the page: its header
    // (device switcher, links) and the card below it.
    execFileSync('xdotool', ['windowmove', '--sync', id, String(main.x + 420), String(main.y + 360)]);
    const uncovered = `400x300+${main.x + 10}+${main.y + 10}`;
    const moved = path.join(artifacts, `chooser-${name}-moved.png`);
    await waitFor(
      'the page repainted where the chooser was',
      () => {
        screenshotScreen(moved);
        return colourCountIn(moved, 'NorthWest', uncovered) > 8;
      },
      patient
    ).catch((error) => {
      throw new Error(`${error.message}; see ${moved}`);
    });
    assert.ok(colourCount(moved) > 50);

    execFileSync('xdotool', ['windowfocus', '--sync', id]);
    execFileSync('xdotool', ['key', 'Escape']);
    assert.deepEqual(await answer, { ok: true, value: null });
  });
}
