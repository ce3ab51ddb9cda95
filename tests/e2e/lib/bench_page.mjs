// What the calibration scenarios share: the bench's serial lines under the names the page scans, the
// simulated device's control API, and the calibration page driven through its buttons.
import fs from 'node:fs';
import { rigControl } from './one_device_net.mjs';

// The simulated instruments share a busy machine with the program: the drivers wait ten times longer
// for an answer than on a real bench.
export const SLOW_MACHINE = { MORVESSA_QM4200_INSTRUMENT_TIMEOUT_FACTOR: '10' };

// The names the bench's lines get. The meter comes first among the USB adapters, so the supply's probe
// tries it (and fails) before it finds the supply.
export const NAMES = { relayBoard: '/dev/ttyACM0', meter: '/dev/ttyUSB0', supply: '/dev/ttyUSB1' };

/** Links the named instruments' lines (`ports`: their pty paths) to the scanned names; the others go. */
export function plug(ports, instruments) {
  for (const [instrument, name] of Object.entries(NAMES)) {
    fs.rmSync(name, { force: true });
    if (instruments.includes(instrument)) fs.symlinkSync(ports[instrument], name);
  }
}

/** The control API of the simulated device `device` ({name, ip}) on `port`, with the bench's reads. */
export function deviceControl(device, port) {
  const call = rigControl(device, port);
  return { call, bench: () => call('GET', '/bench'), state: () => call('GET', '/state') };
}

/** The page of `app()` as the operator reads and presses it. */
export function pageControls(app) {
  const bodyText = () => app().script('return document.body.innerText');
  const button = (label) =>
    app().script(
      `const b = Array.from(document.querySelectorAll('button')).find((b) => b.innerText.trim() === arguments[0]);
       return b ? { disabled: b.disabled } : null;`,
      [label]
    );
  const click = (label) =>
    app().script(
      `Array.from(document.querySelectorAll('button')).find((b) => b.innerText.trim() === arguments[0]).click()`,
      [label]
    );
  return { bodyText, button, click };
}
