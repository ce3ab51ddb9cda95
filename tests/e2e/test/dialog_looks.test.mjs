// Each file chooser the pages open (the firmware bundle, the calibration results, the test report)
// draws on the screen under a real window manager: a picture of it is not one colour, and its corner
// with the Cancel and Open/Save buttons is drawn. The pictures go to tests/artifacts/.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { App, repo, waitFor } from "../lib/app.mjs";
import { visibleWindow } from "../lib/desktop.mjs";
import { colourCount, colourCountIn, desktopDisplay, screenshotWindow } from "../lib/window_manager.mjs";

const artifacts = path.join(repo, "tests/artifacts");
const patient = { timeoutMs: 120000, intervalMs: 200 };

let app;
before(async () => {
  await desktopDisplay();
  fs.mkdirSync(artifacts, { recursive: true });
  app = await App.start({ firstPageMs: 120000 });
});
after(() => app?.stop());

const choosers = [
  ["firmware-bundle", "plugin:dialog|open", { options: { multiple: false, directory: false, filters: [{ name: "RAUC Bundle", extensions: ["raucb"] }] } }, "Open File"],
  ["calibration-results", "plugin:dialog|save", { options: { defaultPath: "calibration_7305519000201.json", filters: [{ name: "JSON", extensions: ["json"] }] } }, "Save File"],
  ["test-report", "plugin:dialog|save", { options: { defaultPath: "test_report_7305519000201.pdf", filters: [{ name: "PDF", extensions: ["pdf"] }] } }, "Save File"],
];

for (const [name, command, args, title] of choosers) {
  test(`the chooser for the ${name} is drawn with its buttons`, async () => {
    const answer = app.invoke(command, args);
    const id = await waitFor(`the chooser "${title}"`, () => visibleWindow(title), patient);
    const file = path.join(artifacts, `chooser-${name}.png`);
    // Drawn once its buttons' corner shows more than a flat fill (label text, borders).
    await waitFor("the chooser drawn", () => {
      screenshotWindow(id, file);
      return colourCountIn(file, "SouthEast", "260x70+0+0") > 8;
    }, patient);
    assert.ok(colourCount(file) > 50, `${file} is nearly one colour`);
    execFileSync("xdotool", ["windowfocus", "--sync", id]);
    execFileSync("xdotool", ["key", "Escape"]);
    assert.deepEqual(await answer, { ok: true, value: null });
  });
}
