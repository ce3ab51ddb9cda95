// The program's own desktop windows (file choosers, message boxes), driven with xdotool.
import { execFileSync } from "node:child_process";

import { sleep, waitFor } from "./app.mjs";

// The id of the visible window titled exactly `title`, if there is one.
export function visibleWindow(title) {
  try {
    const escaped = title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    return execFileSync("xdotool", ["search", "--onlyvisible", "--name", `^${escaped}$`], { encoding: "utf8" })
      .trim()
      .split("\n")[0];
  } catch {
    return undefined;
  }
}

// Chooses `file` in the file chooser titled `title` that the program has just opened: Ctrl+L opens its
// location field, where the path is typed. Typing into a window that is still being set up can lose
// keys, so a chooser still open after a try gets another (at most three).
export async function chooseInFileChooser(title, file) {
  await waitFor("the file chooser", () => visibleWindow(title), { intervalMs: 200 });
  for (let attempt = 0; attempt < 3; attempt++) {
    const window = visibleWindow(title);
    if (!window) return;
    await sleep(700);
    execFileSync("xdotool", ["windowfocus", "--sync", window]);
    execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+l"]);
    await sleep(300);
    execFileSync("xdotool", ["key", "ctrl+a"]);
    execFileSync("xdotool", ["type", "--delay", "40", file]);
    await sleep(500);
    execFileSync("xdotool", ["key", "Return"]);
    const closed = await waitFor("the chooser to close", () => !visibleWindow(title), { timeoutMs: 3000, intervalMs: 200 }).catch(() => false);
    if (closed) return;
  }
  throw new Error("the file chooser did not take the typed path");
}

// Presses `key` in the visible window titled `title`, once it is there.
export async function pressIn(title, key) {
  const window = await waitFor(`the window "${title}"`, () => visibleWindow(title), { intervalMs: 200 });
  await sleep(500);
  execFileSync("xdotool", ["windowfocus", "--sync", window]);
  execFileSync("xdotool", ["key", "--clearmodifiers", key]);
}
