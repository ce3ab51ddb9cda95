// Runs the program through WebKitWebDriver until the device switcher has chosen a device, then saves a
// screenshot of the window. Usage: node demo-screenshot.mjs BINARY OUT.png EXPECTED_DEVICE_TEXT...
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { startSession, waitFor } from './webdriver.mjs';

const [binary, out, ...expected] = process.argv.slice(2);
if (!binary || !out) {
  console.error('usage: demo-screenshot.mjs BINARY OUT.png [EXPECTED_TEXT...]');
  process.exit(2);
}

const home = mkdtempSync(join(tmpdir(), 'qm-demo-'));
const env = {
  ...process.env,
  HOME: home,
  XDG_CONFIG_HOME: join(home, 'config'),
  XDG_DATA_HOME: join(home, 'data'),
  XDG_CACHE_HOME: join(home, 'cache'),
  MORVESSA_QM4200_UPDATE_CHECK: 'none'
};

const session = await startSession({ binary, env });
try {
  await session.waitForText(/Projects/, 20000);
  const shownDevice = () =>
    session.execute("return document.querySelector('#device-switcher-trigger')?.innerText ?? ''");
  const openSwitcher = () => session.execute("document.querySelector('#device-switcher-trigger').click()");
  if (expected.length > 0) {
    // The switcher chooses a device by itself once one answers; then open it to show them all.
    await waitFor(
      'a chosen device',
      async () => {
        const shown = await shownDevice();
        return expected.some((t) => shown.includes(t));
      },
      30000,
      500
    );
    await waitFor(
      'every device in the switcher',
      async () => {
        const listed = await session.execute(
          'return Array.from(document.querySelectorAll("[data-device-entry]")).map((e) => e.getAttribute("data-device-entry"))'
        );
        if (listed.length === 0) await openSwitcher();
        return expected.every((t) => listed.includes(t));
      },
      30000,
      500
    );
  }
  mkdirSync(dirname(out), { recursive: true });
  writeFileSync(out, await session.screenshot());
  console.log(`demo: screenshot saved to ${out}`);
} catch (error) {
  const found = await session
    .run("return window.__QM__.invoke('get_discovered_qm4200')")
    .catch((e) => `(not readable: ${e.message})`);
  console.error(`demo: the program did not show the devices; it has discovered ${JSON.stringify(found)}`);
  throw error;
} finally {
  await session.close();
  // The web view's helper processes may still be writing their caches for a moment.
  rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
}
