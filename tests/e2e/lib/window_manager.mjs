// A private X display with a real window manager (openbox) on it, for tests that close windows or
// look at them as a user's desktop shows them. Each test file gets its own, so no other test's
// windows are on it.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';

import { waitFor } from './app.mjs';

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
  for (let n = 170; n < 200; n++) {
    if (fs.existsSync(`/tmp/.X11-unix/X${n}`) || fs.existsSync(`/tmp/.X${n}-lock`)) continue;
    const xvfb = spawn('Xvfb', [`:${n}`, '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    xvfb.unref();
    process.on('exit', () => xvfb.kill());
    await waitFor('Xvfb', () => fs.existsSync(`/tmp/.X11-unix/X${n}`) || xvfb.exitCode !== null, patient);
    if (xvfb.exitCode !== null) continue; // another run took the number meanwhile
    process.env.DISPLAY = `:${n}`;
    const openbox = spawn('openbox', ['--sm-disable'], { stdio: 'ignore', env: { ...process.env, DISPLAY: `:${n}` } });
    openbox.unref();
    process.on('exit', () => openbox.kill());
    await waitFor('openbox to manage the display', managed, patient);
    return process.env.DISPLAY;
  }
  throw new Error('no free X display');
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
