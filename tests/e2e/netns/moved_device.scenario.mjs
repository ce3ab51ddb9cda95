// Runs inside the test network's host namespace (see test/moved_device.test.mjs): the real program lists
// the simulated device; the device reboots and comes back at a new address; the program lists it again
// there. The times of the program and of avahi-browse, started at the same moment, are printed.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import path from "node:path";
import { after, describe, it } from "node:test";
import { App, repo, waitFor } from "../lib/app.mjs";

const device = JSON.parse(process.env.QM_E2E_DEVICE ?? "{}");
const controlPort = process.env.QM_E2E_CONTROL_PORT;
const testnet = path.join(repo, "scripts/testnet");
const artifacts = path.join(repo, "tests/artifacts");
const displayName = `QM4264R #${device.serial.slice(-6)}`;

async function control(ip, method, route) {
  const answer = await fetch(`http://${ip}:${controlPort}/control${route}`, { method });
  assert.ok(answer.ok, `control ${method} ${route}: ${answer.status}`);
}

describe("a device at its new address", () => {
  let app;
  let browse;
  after(async () => {
    browse?.kill("SIGTERM");
    await app?.stop();
  });

  const selectedText = async () => (await app.script("return document.querySelector('#device-switcher-trigger')?.innerText ?? ''")).trim();
  const openSwitcher = () =>
    app.script(`if (!document.querySelector('[data-slot=command]')) document.querySelector('#device-switcher-trigger').click()`);
  const listed = () =>
    app.script(`return Array.from(document.querySelectorAll('[data-device-entry]')).map((e) => e.getAttribute('data-device-entry'))`);
  const booting = () => app.script("return document.querySelector('[data-testid=booting-group]')?.innerText ?? ''");
  const ipsListed = async () => {
    const answer = await app.invoke("get_discovered_qm4200");
    return answer.ok ? answer.value.flatMap((r) => r.ips) : [];
  };

  it("is found there, beside avahi-browse", async () => {
    app = await App.start({ env: { DBUS_SYSTEM_BUS_ADDRESS: process.env.DBUS_SYSTEM_BUS_ADDRESS } });
    await waitFor("the device chosen", async () => (await selectedText()) === displayName, { intervalMs: 250 });

    // The reboot: the device stops answering and the page gives up on its address.
    await control(device.ip, "PATCH", "/knobs").catch(() => {});
    await control(device.ip, "POST", "/down");
    await waitFor("the device under Booting", async () => {
      await openSwitcher();
      return (await booting()).includes(device.name);
    }, { intervalMs: 250 });

    // Back at the new address. avahi-browse starts as the new announcement goes out.
    execFileSync(testnet, ["move-device", device.name, device.newIp], { stdio: ["ignore", "ignore", "inherit"] });
    const moved = Date.now();
    let browseMs;
    browse = spawn("avahi-browse", ["-r", "-p", "_qm4200_server._tcp"], { stdio: ["ignore", "pipe", "ignore"] });
    let out = "";
    browse.stdout.on("data", (chunk) => {
      out += chunk;
      if (browseMs === undefined && out.split("\n").some((l) => l.startsWith("=;") && l.includes(`;${device.newIp};`))) {
        browseMs = Date.now() - moved;
      }
    });
    await control(device.newIp, "POST", "/up");
    await waitFor("the new address in the program's list", async () => (await ipsListed()).includes(device.newIp), { intervalMs: 50 });
    const listedMs = Date.now() - moved;
    await waitFor("the device listed again, not booting", async () => {
      await openSwitcher();
      return (await listed()).includes(displayName) && !(await booting()).includes(device.name);
    }, { intervalMs: 50 });
    const shownMs = Date.now() - moved;
    await waitFor("avahi-browse resolving the new address", () => browseMs !== undefined, { intervalMs: 50 });
    console.log(`moved device: avahi-browse ${browseMs} ms, program's list ${listedMs} ms, switcher ${shownMs} ms`);
    await app.screenshot(path.join(artifacts, "moved-device.png"));
    assert.equal(await selectedText(), displayName);
  });
});
