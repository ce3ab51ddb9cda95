// The memory of the program's processes while a device floods it, and waits that keep the page
// answering meanwhile: each try of a wait first makes a round trip to the page (a frame drawn, a call
// through the bridge) and takes a memory sample, and a sample past the bound fails the wait at once.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { waitFor } from './app.mjs';

export const MiB = 1024 * 1024;

export function rssOf(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/^VmRSS:\s+(\d+) kB/m.exec(status)[1]) * 1024;
}

export class FloodWatch {
  /** `processes`: [{what, pid, limit}]; each may grow by its `limit` (else `growthLimit`) bytes past what it holds now. */
  constructor(app, processes, growthLimit) {
    this.app = app;
    this.watched = processes.map((p) => ({ limit: growthLimit, ...p, before: rssOf(p.pid), peak: 0 }));
    this.roundTrips = 0;
  }

  /** Fails the moment a process holds more than the bound. */
  check(during) {
    for (const process of this.watched) {
      const rss = rssOf(process.pid);
      process.peak = Math.max(process.peak, rss);
      assert.ok(
        rss - process.before <= process.limit,
        `during ${during} the ${process.what} holds ${Math.round(rss / MiB)} MiB, ${Math.round(process.before / MiB)} MiB before the floods (at most ${Math.round(process.limit / MiB)} MiB more)`
      );
    }
  }

  memoryNow() {
    return this.watched.map(({ what, pid }) => `${what} ${Math.round(rssOf(pid) / MiB)} MiB`).join(', ');
  }

  /** One round trip to the page: it draws a frame and calls the program through the bridge. */
  async roundTrip() {
    const answer = await this.app.run(`
      await new Promise((resolve) => requestAnimationFrame(() => resolve()));
      return await window.__QM__.invoke("plugin:app|name");`);
    assert.equal(answer, 'qm4200-interface');
    this.roundTrips += 1;
  }

  /** Waits for `probe`, with a round trip and a memory sample before each try (the wait retries whatever else fails). */
  async whileFlooding(what, probe) {
    const started = Date.now();
    const tripsBefore = this.roundTrips;
    let overflow;
    const value = await waitFor(
      what,
      async () => {
        await this.roundTrip();
        try {
          this.check(what);
        } catch (error) {
          overflow = error;
          return true;
        }
        return probe();
      },
      { intervalMs: 50 }
    );
    // How long it took and what it cost, for the report of a run on a loaded machine.
    process.stdout.write(
      `# ${what}: ${Date.now() - started} ms, ${this.roundTrips - tripsBefore} round trips; ${this.memoryNow()}\n`
    );
    if (overflow) throw overflow;
    return value;
  }

  /** What each process held before the floods and at most during them. */
  report() {
    for (const { what, before, peak } of this.watched) {
      process.stdout.write(
        `# ${what}: ${Math.round(before / MiB)} MiB before the floods, at most ${Math.round(peak / MiB)} MiB during them\n`
      );
    }
    process.stdout.write(`# ${this.roundTrips} round trips to the page\n`);
  }
}
