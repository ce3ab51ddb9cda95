import { formatDeviceAddress, isLanDeviceAddress } from '$lib/device/address';
import { addressCandidates, nameCandidates, recordAnnounces, recordMatchesAny } from '$lib/deviceRules/candidates';
import { sameUnit } from '$lib/deviceRules/deviceIdentity';
import { limitConcurrency } from '$lib/deviceRules/limitConcurrency';
import { mergeBySerial } from '$lib/deviceRules/mergeBySerial';
import type { DiscoveredDevice, PolledDevice } from './types';

/**
 * How long a device just opened stands for its record: the reading of the list that follows a round
 * during which the list changed does not open again, within this time, a record that has not changed
 * since it opened (a burst of announcements would otherwise reopen every device once per change).
 */
export const FRESH_OPEN_MS = 2000;

/** Devices that open within this time of each other are shown in one change of the lists. */
export const PUBLISH_BATCH_MS = 16;

/** Consecutive missed health polls after which a device is re-resolved from the native list. */
export const MISSED_POLLS_LIMIT = 3;

/**
 * Opens that run at once; the rest wait their turn. A flood of announcements that never answer would
 * otherwise hold the web view's connections so long that a real device misses its own time-out.
 */
export const CONCURRENT_OPENS = 8;

export interface DeviceLists<D> {
  selected: D | undefined;
  devices: D[];
  bootingDevices: DiscoveredDevice[];
}

export interface DevicePollingDeps<D extends PolledDevice> {
  lists: DeviceLists<D>;
  listDiscovered(): Promise<DiscoveredDevice[]>;
  /** Opens one address read-only; fails when the device does not answer in time or answers badly. */
  open(address: string): Promise<D>;
  /** The addresses a name leads to that a device can have, resolved where this machine's are known. */
  resolveName(name: string): Promise<string[]>;
  isCalibrationRunning(): boolean;
  /** Milliseconds of a monotonic clock (default: the page's). */
  now?(): number;
}

export interface DevicePolling {
  rediscover(): Promise<void>;
  retryBooting(): Promise<void>;
  checkHealth(): Promise<void>;
  /** Missed polls per device hostname (for diagnostics and tests). */
  readonly missedPolls: ReadonlyMap<string, number>;
}

/**
 * Keeps the device lists current. The three operations share one busy flag: a call that finds it set
 * does nothing (it is dropped, not queued), so at most one of them runs at a time.
 */
export function createDevicePolling<D extends PolledDevice>(deps: DevicePollingDeps<D>): DevicePolling {
  const { lists } = deps;
  /** The operation that holds the busy flag; a retry of booting records may be given up for a rediscover. */
  let running: { kind: 'rediscover' | 'retry' | 'health'; abandoned: boolean } | undefined;
  const busy = () => running !== undefined;
  /**
   * A rediscover was dropped because another operation ran: the native list may hold a device the
   * lists do not know. Under a flood of announcements the last change event may be the dropped one.
   */
  let listChanged = false;
  const missedPolls = new Map<string, number>();

  const runOpen = limitConcurrency(CONCURRENT_OPENS);
  const now = deps.now ?? (() => performance.now());
  /** The device each hostname last opened as, from which record and when. */
  const lastOpened = new Map<string, { record: string; device: D; at: number }>();
  const recordKey = (r: DiscoveredDevice) => JSON.stringify([r.ips, r.port]);

  /** The device opened a moment ago from this very record, still listed and not missing polls. */
  function freshDevice(record: DiscoveredDevice): D | undefined {
    const last = lastOpened.get(record.hostname);
    if (!last || last.record !== recordKey(record) || now() - last.at > FRESH_OPEN_MS) return undefined;
    if (missedPolls.has(last.device.info.hostname) || !lists.devices.includes(last.device)) return undefined;
    return last.device;
  }

  /**
   * The opener of one round: each address is opened once and each name resolved once, however many
   * records name them. A record's announced addresses are tried first, all at once, and the first to
   * answer gives the device; only when none does are its names tried, at the addresses the native side
   * resolved them to (never by the web view's resolver, which would follow a peer's word anywhere).
   */
  function openRound(): (record: DiscoveredDevice) => Promise<D> {
    const opened = (record: DiscoveredDevice, device: D) => {
      lastOpened.set(record.hostname, { record: recordKey(record), device, at: now() });
      return device;
    };
    const opens = new Map<string, Promise<D>>();
    const resolved = new Map<string, Promise<string[]>>();
    const openOnce = (address: string) => {
      let open = opens.get(address);
      if (!open) {
        open = runOpen(() => deps.open(address));
        opens.set(address, open);
      }
      return open;
    };
    const resolveOnce = (name: string) => {
      let addresses = resolved.get(name);
      if (!addresses) {
        addresses = deps.resolveName(name).catch(() => []);
        resolved.set(name, addresses);
      }
      return addresses;
    };
    return async (record) => {
      const announced = addressCandidates(record);
      try {
        return opened(record, await Promise.any(announced.map(openOnce)));
      } catch {
        const found = (await Promise.all(nameCandidates(record).map(resolveOnce))).flat();
        const byName = found.filter(isLanDeviceAddress).map((ip) => formatDeviceAddress(ip, record.port));
        return opened(
          record,
          await Promise.any([...new Set(byName)].filter((a) => !announced.includes(a)).map(openOnce))
        );
      }
    };
  }

  /** Opens every record at once; `onOpened` sees each device as it opens, with those opened before it. */
  async function openAll(records: DiscoveredDevice[], onOpened: (device: D, opened: D[]) => void, reuseFresh = false) {
    const round = openRound();
    const openRecord = (record: DiscoveredDevice) => {
      const fresh = reuseFresh ? freshDevice(record) : undefined;
      return fresh ? Promise.resolve(fresh) : round(record);
    };
    const opened: D[] = [];
    const failed: DiscoveredDevice[] = [];
    await Promise.all(
      records.map((record) =>
        openRecord(record).then(
          (device) => {
            opened.push(device);
            onOpened(device, opened);
          },
          () => void failed.push(record)
        )
      )
    );
    return { opened, failed };
  }

  /**
   * A device that answers is shown at once, not when the slowest of its round has given up. Devices that
   * open close together are shown together: each change of the lists redraws every entry of the switcher.
   */
  let pendingPublish: (() => void) | undefined;
  function publishSoon(publish: () => void) {
    const scheduled = pendingPublish !== undefined;
    pendingPublish = publish;
    if (scheduled) return;
    setTimeout(() => {
      const latest = pendingPublish;
      pendingPublish = undefined;
      latest?.();
    }, PUBLISH_BATCH_MS);
  }

  function publishOpened(opened: D[], devices: () => D[]) {
    publishSoon(() => {
      lists.devices = devices();
      lists.bootingDevices = lists.bootingDevices.filter((r) => !recordMatchesAny(r, opened));
    });
  }

  /** The round's own result is final: a publication still waiting would only show an older state. */
  function dropPendingPublish() {
    pendingPublish = undefined;
  }

  /** Records that were not booting before come first: they are the likelier to answer. */
  function newcomersFirst(records: DiscoveredDevice[]) {
    const booting = new Set(lists.bootingDevices.map((r) => r.hostname));
    return [...records.filter((r) => !booting.has(r.hostname)), ...records.filter((r) => booting.has(r.hostname))];
  }

  /**
   * Points the selection at the device object of the same hostname in `devices`, or clears it. The health
   * poll counts, reopens and drops devices by hostname, so after it the selection follows the name.
   */
  function rebindSelectionByHostname(devices: D[]) {
    const selected = lists.selected;
    if (!selected) return;
    lists.selected = devices.find((d) => d.info.hostname === selected.info.hostname);
  }

  /**
   * Points the selection at the newly opened object of the same unit (serial number): the old object may
   * sit on an address that stopped answering. Work that follows the selection does not restart as long as
   * the device stays at the same address (`followed`). A selection this round did not open is let go, as
   * a failing health poll does: under Booting no poll reaches it, and the switcher then chooses a
   * device that answers.
   */
  function followSelectedUnit(devices: D[]) {
    const selected = lists.selected;
    if (!selected) return;
    lists.selected = devices.find((d) => sameUnit(selected, d));
  }

  async function exclusive(
    kind: 'rediscover' | 'retry' | 'health',
    work: (op: { abandoned: boolean }) => Promise<void>
  ) {
    const op = { kind, abandoned: false };
    running = op;
    try {
      await work(op);
    } finally {
      if (running !== op) return;
      running = undefined;
      // A change event came while this ran: the list is read again now rather than at the next tick,
      // so devices announced during a round are not held back a whole tick.
      if (listChanged) {
        queueMicrotask(
          () => void readList(true).catch((error) => console.error('[qm4200:devices] device list failed:', error))
        );
      }
    }
  }

  function rediscover() {
    return readList(false);
  }

  async function readList(afterChange: boolean) {
    if (running && running.kind !== 'rediscover') {
      // The list changed while booting records were retried or devices polled: this reading opens every
      // record afresh, at the addresses it has now, so that work is given up rather than waited out. A
      // device back at a new address would otherwise wait while its old one stays silent for a whole
      // time-out, which it does at every tick.
      running.abandoned = true;
      running = undefined;
    }
    if (busy()) {
      listChanged = true;
      return;
    }
    await exclusive('rediscover', async () => {
      listChanged = false;
      const previous = lists.devices;
      // While the round runs, the devices it opened come first, then those it has not reopened yet.
      const records = newcomersFirst(await deps.listDiscovered());
      const { opened, failed } = await openAll(
        records,
        (_, soFar) =>
          publishOpened(soFar, () => {
            const devices = mergeBySerial(mergeBySerial([] as D[], soFar), previous);
            followSelectedUnit(devices);
            return devices;
          }),
        afterChange
      );
      dropPendingPublish();
      const devices = mergeBySerial([] as D[], opened);
      lists.devices = devices;
      lists.bootingDevices = failed.filter((r) => !recordMatchesAny(r, devices));
      followSelectedUnit(devices);
    });
  }

  async function retryBooting() {
    if (busy()) return;
    // A rediscover opens the booting records too, so it stands in for this retry.
    if (listChanged) return rediscover();
    if (lists.bootingDevices.length === 0) return;
    await exclusive('retry', async (op) => {
      const before = lists.devices;
      const { opened, failed } = await openAll(lists.bootingDevices, (_, soFar) => {
        if (!op.abandoned) publishOpened(soFar, () => (op.abandoned ? lists.devices : mergeBySerial(before, soFar)));
      });
      if (op.abandoned) return;
      dropPendingPublish();
      const devices = mergeBySerial(lists.devices, opened);
      lists.devices = devices;
      lists.bootingDevices = failed.filter((r) => !recordMatchesAny(r, devices));
    });
  }

  async function checkHealth() {
    if (busy() || lists.devices.length === 0 || deps.isCalibrationRunning()) return;
    await exclusive('health', async (op) => {
      const devices = lists.devices;
      const answers = await Promise.allSettled(devices.map((d) => d.management.info()));
      if (op.abandoned) return;
      const failing = new Set<string>();
      answers.forEach((answer, i) => {
        const hostname = devices[i].info.hostname;
        if (answer.status === 'fulfilled') {
          missedPolls.delete(hostname);
          return;
        }
        const missed = (missedPolls.get(hostname) ?? 0) + 1;
        missedPolls.set(hostname, missed);
        if (missed >= MISSED_POLLS_LIMIT) failing.add(hostname);
      });
      if (failing.size === 0) return;

      const records = await deps.listDiscovered();
      const openRecord = openRound();
      const reopened: D[] = [];
      const nowBooting: DiscoveredDevice[] = [];
      await Promise.all(
        devices
          .filter((d) => failing.has(d.info.hostname))
          .map(async (device) => {
            const hostname = device.info.hostname;
            const record = records.find((r) => recordAnnounces(r, hostname));
            if (!record) return; // gone from the network: dropped
            try {
              const fresh = await openRecord(record);
              missedPolls.delete(hostname);
              reopened.push(fresh);
            } catch {
              nowBooting.push(record);
            }
          })
      );

      if (op.abandoned) return;
      const next = [...devices.filter((d) => !failing.has(d.info.hostname)), ...reopened];
      lists.devices = next;
      const bootingNames = new Set(nowBooting.map((r) => r.hostname));
      lists.bootingDevices = [...lists.bootingDevices.filter((r) => !bootingNames.has(r.hostname)), ...nowBooting];
      rebindSelectionByHostname(next);
    });
  }

  return { rediscover, retryBooting, checkHealth, missedPolls };
}
