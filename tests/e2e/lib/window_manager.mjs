// A private X display with a real window manager (openbox) on it, for tests that close windows or
// look at them as a user's desktop shows them. Each test file gets its own, so no other test's
// windows are on it.
import { execFileSync, spawn } from 'node:child_process';

import { waitFor } from './app.mjs';
import { startXvfb } from './xvfb.mjs';

const patient = { timeoutMs: 120000, intervalMs: 100 };

function managed() {
  try {
    return /window id # 0x/.test(
      execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], {
        encoding: 'utf8',
        env: process.env,
        stdio: ['ignore', 'pipe', 'ignore']
      })
    );
  } catch {
    return false;
  }
}

// Starts Xvfb and openbox and points this process's DISPLAY at them; both end with the process.
export async function desktopDisplay() {
  const { display, process: xvfb } = await startXvfb();
  xvfb.unref();
  process.on('exit', () => xvfb.kill());
  process.env.DISPLAY = display;
  const openbox = spawn('openbox', ['--sm-disable'], { stdio: 'ignore', env: { ...process.env, DISPLAY: display } });
  openbox.unref();
  process.on('exit', () => openbox.kill());
  await waitFor('openbox to manage the display', managed, patient);
  return display;
}

// Writes a PNG of the X window with the id, as the screen shows it.
export function screenshotWindow(id, file) {
  execFileSync('import', ['-window', id, file], { env: process.env });
}

// How many distinct colours the image has.
export function colourCount(file) {
  return Number(execFileSync('convert', [file, '-format', '%k', 'info:'], { encoding: 'utf8' }).trim());
}

// How many distinct colours a part of the image has: `geometry` as ImageMagick writes it
// ("200x60+10+20", or with a gravity given first).
export function colourCountIn(file, gravity, geometry) {
  return Number(
    execFileSync('convert', [file, '-gravity', gravity, '-crop', geometry, '+repage', '-format', '%k', 'info:'], {
      encoding: 'utf8'
    }).trim()
  );
}

// Writes a PNG of the whole screen, as the user sees it.
export function screenshotScreen(file) {
  execFileSync('import', ['-window', 'root', file], { env: process.env });
}

// Where the X window with the id is on the screen and its size, without the window manager's frame.
export function windowGeometry(id) {
  const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8', env: process.env });
  const number = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
  return {
    x: number('Absolute upper-left X'),
    y: number('Absolute upper-left Y'),
    width: number('Width'),
    height: number('Height')
  };
}
