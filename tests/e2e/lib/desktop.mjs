// The program's own desktop windows (file choosers, message boxes), driven with xdotool.
import { execFileSync } from 'node:child_process';

import { PATIENT_LIMIT_MS, sleep, waitFor } from './app.mjs';

// The id of the visible window titled exactly `title`, if there is one.
export function visibleWindow(title) {
  try {
    const escaped = title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${escaped}$`], { encoding: 'utf8' })
      .trim()
      .split('\n')[0];
  } catch {
    return undefined;
  }
}

// Chooses `file` in the file chooser titled `title` that the program has just opened: Ctrl+L opens its
// location field, where the path is typed. Typing into a window that is still being set up can lose
// keys, so a chooser still open after a try gets another. Each try waits twice as long as the one before
// for the chooser to close, since a busy machine closes it slowly too; the tries end with the patient limit.
export async function chooseInFileChooser(title, file) {
  await waitFor('the file chooser', () => visibleWindow(title), { intervalMs: 200 });
  const deadline = Date.now() + PATIENT_LIMIT_MS;
  for (let grace = 3000; Date.now() < deadline; grace *= 2) {
    const window = visibleWindow(title);
    if (!window) return;
    await sleep(700);
    try {
      execFileSync('xdotool', ['windowfocus', '--sync', window]);
    } catch (error) {
      // Closed by the previous try's keys after its wait had ended.
      if (!visibleWindow(title)) return;
      throw error;
    }
    execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+l']);
    await sleep(300);
    execFileSync('xdotool', ['key', 'ctrl+a']);
    execFileSync('xdotool', ['type', '--delay', '40', file]);
    await sleep(500);
    execFileSync('xdotool', ['key', 'Return']);
    const timeoutMs = Math.max(0, Math.min(grace, deadline - Date.now()));
    const closed = await waitFor('the chooser to close', () => !visibleWindow(title), {
      timeoutMs,
      intervalMs: 200
    }).catch(() => false);
    if (closed) return;
  }
  throw new Error('the file chooser did not take the typed path');
}

// Presses `key` in the visible window titled `title`, once it is there.
export async function pressIn(title, key) {
  const window = await waitFor(`the window "${title}"`, () => visibleWindow(title), { intervalMs: 200 });
  await sleep(500);
  execFileSync('xdotool', ['windowfocus', '--sync', window]);
  execFileSync('xdotool', ['key', '--clearmodifiers', key]);
}
