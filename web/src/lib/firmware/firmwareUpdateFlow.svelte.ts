// The steps of one firmware update of one device: the bundle onto the device (a local file or the
// manifest's bundle, through the native transfer commands), installation, reboot, finding the device
// again, and waiting for it to confirm the new boot. The dialog shows this state; nothing here draws.

import { Device, deviceUrl, reconnectCandidates, type OpenOptions } from '$lib/device';
import { sameUnit } from '$lib/deviceRules/deviceIdentity';
import type { BundleInfo, UpdateStatus } from '$lib/device/managementSchemas';
import { Channel, invoke } from '$lib/ipc';
import { getDiscoveredDevices } from '$lib/stores/discoveredDevices';
import type { DiscoveredDevice } from '$lib/stores/types';
import type { ServerManifest } from './manifestStore.svelte';
import { openEventStream, RebootEvidence, type WatchedStream } from './rebootEvidence';
import { leadingVersion } from './version';

export type FirmwareUpdateMode = 'manual' | 'auto';

export type FirmwareUpdateState =
  'select-file' | 'uploading' | 'confirm' | 'installing' | 'reboot' | 'verifying' | 'confirming' | 'done';

/** A message of a transfer's progress channel. */
export type UploadProgressEvent = { event: 'Progress'; data: { sent: number; total: number } } | { event: 'Finished' };

export const INSTALL_POLL_MS = 500;
/** A device writing its root file system, or starting up after its reboot, answers slowly: its status
 * reads get longer than a second. */
export const STATUS_READ_TIMEOUT_MS = 5000;
/** A real installation writes the whole root file system; ten minutes leaves room for a slow medium. */
export const INSTALL_DEADLINE_MS = 10 * 60_000;
export const RECONNECT_POLL_MS = 2000;
export const RECONNECT_DEADLINE_MS = 60_000;
export const CONFIRM_POLL_MS = 2000;
export const CONFIRM_DEADLINE_MS = 90_000;

export const CLOCK_ERROR_TEXT =
  "Your computer's clock is wrong, so the firmware update was rejected. Fix your computer's date and time, then try again. If it still fails, contact Morvessa support.";
export const NO_MANIFEST_TEXT = 'No firmware manifest available';
export const RECONNECT_TIMEOUT_TEXT =
  'The device did not reconnect within 1 minute. It may still be rebooting — close this dialog and wait for it to reappear in the device list.';
export const INSTALL_TIMEOUT_TEXT =
  'The device did not finish the installation within 10 minutes. It may still be installing: close this dialog, wait a few minutes, and check the firmware version in Settings before trying the update again.';
export const NOT_UPDATED_TEXT = (running: string, bundle: string) =>
  `The device came back with firmware ${running}, not ${bundle}: the update was not applied. Try the update again; contact Morvessa support if this persists.`;
export const NOT_RESTARTED_TEXT =
  'The device still answers, but it did not show a restart within 1 minute of "Reboot now", so the update has not been applied yet. Press "Reboot now" again, or power-cycle the device; contact Morvessa support if this persists.';
export const CONFIRM_TIMEOUT_TEXT =
  'The device did not confirm the update. It may revert to the previous version after a power cycle. Power-cycle the device and try the update again; contact Morvessa support if this persists.';

/** The outside world the flow talks to; tests replace parts of it. */
export interface FirmwareUpdateDeps {
  invoke<T>(name: string, args?: Record<string, unknown>): Promise<T>;
  openChannel(onmessage: (message: UploadProgressEvent) => void): unknown;
  discoveredDevices(): Promise<DiscoveredDevice[]>;
  openDevice(host: string, options: OpenOptions): Promise<Device>;
  /** The device's event stream, watched across the reboot. */
  openEvents(host: string): WatchedStream;
  /** How long the installation may take before the dialog gives up waiting. */
  installDeadlineMs: number;
}

const defaultDeps: FirmwareUpdateDeps = {
  invoke,
  openChannel: (onmessage) => new Channel<UploadProgressEvent>(onmessage),
  discoveredDevices: getDiscoveredDevices,
  openDevice: (host, options) => Device.open(host, options),
  openEvents: openEventStream,
  installDeadlineMs: INSTALL_DEADLINE_MS
};

/** The transfer commands' own outcome when the transfer was cancelled (by this dialog's reset). */
const UPLOAD_CANCELLED = 'Upload cancelled';
const TRANSFER_CANCELLED = 'Transfer cancelled';

/** The device runs the bundle's firmware: the same text, or the same leading version triple. */
function runsBundle(running: string, bundle: string): boolean {
  if (running === bundle) return true;
  const triple = /^\d+\.\d+\.\d+/;
  return triple.test(bundle) && leadingVersion(running) === leadingVersion(bundle);
}

/** The device refused the bundle because the computer's clock makes its certificate look invalid. */
export function isClockError(text: string): boolean {
  const lower = text.toLowerCase();
  return lower.includes('certificate is not yet valid') || lower.includes('certificate has expired');
}

/** The last component of a path (Windows or POSIX separators). */
export function fileNameOf(path: string): string {
  return path.split(/[\\/]/).pop() ?? '';
}

/** The bundle's file name on the distribution server: what follows the URL's last "/". */
export function manifestFileName(url: string): string {
  return url.slice(url.lastIndexOf('/') + 1);
}

/** The device's upload resource, for both transfer commands. */
export function deviceUploadUrl(host: string): string {
  return deviceUrl(host, '/v0/management/update/upload');
}

/** A command's failure is its text; a device call's failure carries its message. */
function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (typeof error === 'object' && error !== null && 'message' in error) return String(error.message);
  return error === undefined || error === null ? '' : String(error);
}

/** A repeating timer whose rounds may overlap; a round learns whether its timer still runs. */
class Poll {
  #id: ReturnType<typeof setInterval> | undefined;

  start(intervalMs: number, round: (running: () => boolean) => Promise<void>): void {
    this.stop();
    const id = setInterval(() => void round(() => this.#id === id), intervalMs);
    this.#id = id;
  }

  stop(): void {
    if (this.#id !== undefined) clearInterval(this.#id);
    this.#id = undefined;
  }

  get running(): boolean {
    return this.#id !== undefined;
  }
}

export class FirmwareUpdateFlow {
  state = $state<FirmwareUpdateState>('select-file');
  bundleInfo = $state.raw<BundleInfo | null>(null);
  error = $state<string | null>(null);
  transferPercent = $state(0);
  installPercent = $state(0);
  statusLine = $state('');
  newVersion = $state<string | null>(null);
  /** The device as found after the reboot, with the information record of its new boot. */
  reopened = $state.raw<Device | null>(null);

  readonly device: Device;
  readonly mode: FirmwareUpdateMode;
  readonly manifest: ServerManifest | null;
  readonly #deps: FirmwareUpdateDeps;
  readonly #installPoll = new Poll();
  readonly #reconnectPoll = new Poll();
  readonly #confirmPoll = new Poll();
  #started = false;
  #ended = false;
  /** The boot the device reported when the installation ended, to tell its next boot from it. */
  #bootBeforeReboot: UpdateStatus['boot'];
  #rebootEvidence: RebootEvidence | undefined;
  /** The device as it last answered after "Reboot now" without showing a new boot. */
  #oldBoot: Device | undefined;

  constructor(
    device: Device,
    mode: FirmwareUpdateMode = 'manual',
    manifest: ServerManifest | null = null,
    deps: Partial<FirmwareUpdateDeps> = {}
  ) {
    this.device = device;
    this.mode = mode;
    this.manifest = manifest;
    this.#deps = { ...defaultDeps, ...deps };
    this.state = mode === 'auto' ? 'uploading' : 'select-file';
  }

  /** 1 for getting the bundle on the device, 2 for installing it, 3 for the reboot and what follows. */
  get step(): 1 | 2 | 3 {
    if (this.state === 'select-file' || this.state === 'uploading') return 1;
    if (this.state === 'confirm' || this.state === 'installing') return 2;
    return 3;
  }

  /** Close requests are refused while the device installs. */
  get closable(): boolean {
    return this.state !== 'installing';
  }

  /** Once, when the dialog is created: the automatic mode starts its transfer at once. */
  start(): void {
    if (this.#started) return;
    this.#started = true;
    if (this.mode === 'auto') void this.automaticTransfer();
  }

  /** Back to the beginning: the running transfer is cancelled and every poll stopped. */
  reset(): void {
    void this.#deps.invoke('cancel_firmware_upload').catch(() => {});
    this.state = 'select-file';
    this.bundleInfo = null;
    this.error = null;
    this.newVersion = null;
    this.statusLine = '';
    this.transferPercent = 0;
    this.installPercent = 0;
    this.#stopPolls();
  }

  /** A request to close: refused (false) while installing, else the flow is reset and may close. */
  requestClose(close: () => void): boolean {
    if (!this.closable) return false;
    this.reset();
    close();
    return true;
  }

  /** "Later" after the installation: close first, then reset. */
  later(close: () => void): void {
    close();
    this.reset();
  }

  /** The dialog is gone: cancel a running transfer and stop the polls; late answers change nothing. */
  end(): void {
    this.#ended = true;
    void this.#deps.invoke('cancel_firmware_upload').catch(() => {});
    this.#stopPolls();
  }

  /** "Upload file": a local bundle chosen in the native file dialog. */
  async manualTransfer(): Promise<void> {
    let path: string | null;
    try {
      path = await this.#deps.invoke<string | null>('plugin:dialog|open', {
        options: { multiple: false, directory: false, filters: [{ name: 'RAUC Bundle', extensions: ['raucb'] }] }
      });
    } catch (error) {
      console.error('Opening the file dialog failed', error);
      if (!this.#ended) this.error = failureText(error) || 'Upload failed';
      return;
    }
    if (this.#ended || typeof path !== 'string' || path === '') return;
    await this.#transfer(
      'Uploading...',
      (onProgress) =>
        this.#deps.invoke('upload_firmware', {
          filePath: path,
          url: deviceUploadUrl(this.device.host),
          filename: fileNameOf(path),
          onProgress
        }),
      UPLOAD_CANCELLED,
      'Upload failed'
    );
  }

  /** The manifest's bundle, streamed from the distribution server to the device ("Retry download"). */
  async automaticTransfer(): Promise<void> {
    const manifest = this.manifest;
    if (!manifest) {
      this.error = NO_MANIFEST_TEXT;
      this.state = 'select-file';
      return;
    }
    await this.#transfer(
      'Downloading & uploading...',
      (onProgress) =>
        this.#deps.invoke('stream_firmware_from_cdn', {
          cdnUrl: manifest.url,
          deviceUrl: deviceUploadUrl(this.device.host),
          filename: manifestFileName(manifest.url),
          onProgress
        }),
      TRANSFER_CANCELLED,
      'Transfer failed'
    );
  }

  async #transfer(
    transferLine: string,
    send: (onProgress: unknown) => Promise<unknown>,
    cancelledText: string,
    fallback: string
  ): Promise<void> {
    this.state = 'uploading';
    this.error = null;
    this.transferPercent = 0;
    this.statusLine = 'Synchronizing time...';
    await this.#synchronizeTime();
    if (this.#ended) return;
    this.statusLine = transferLine;
    const channel = this.#deps.openChannel((message) => {
      if (this.#ended || message.event !== 'Progress') return;
      const { sent, total } = message.data;
      this.transferPercent = total === 0 ? 0 : Math.round((sent / total) * 100);
    });
    try {
      await send(channel);
      if (this.#ended) return;
      this.transferPercent = 100;
      const info = await this.device.management.bundle_info();
      if (this.#ended) return;
      this.bundleInfo = info;
      this.state = 'confirm';
      this.statusLine = '';
    } catch (error) {
      if (this.#ended) return;
      const text = failureText(error);
      // Only the command's own cancellation is quiet: a device's refusal may mention "cancel" too.
      if (text === cancelledText) return;
      console.error(fallback, error);
      this.state = 'select-file';
      this.error = isClockError(text) ? CLOCK_ERROR_TEXT : text || fallback;
    }
  }

  async #synchronizeTime(): Promise<void> {
    console.info('Synchronizing device time before update');
    try {
      await this.device.management.setDatetime(new Date());
    } catch (error) {
      console.warn('Failed to synchronize device time before update', error);
    }
  }

  /** "Install": starts the installation and follows it until the device is idle again. */
  async install(): Promise<void> {
    this.state = 'installing';
    this.installPercent = 0;
    this.statusLine = 'Installing...';
    this.error = null;
    try {
      await this.device.management.install_update();
    } catch (error) {
      if (this.#ended) return;
      this.state = 'confirm';
      this.error = failureText(error) || 'Failed to start installation';
      return;
    }
    if (this.#ended) return;
    const deadline = Date.now() + this.#deps.installDeadlineMs;
    this.#installPoll.start(INSTALL_POLL_MS, (running) => this.#installRound(running, deadline));
  }

  async #installRound(running: () => boolean, deadline: number): Promise<void> {
    let status;
    try {
      status = await this.device.management.update_status({ timeout: STATUS_READ_TIMEOUT_MS });
    } catch (error) {
      // A busy device may miss a read; it goes on installing all the same, so only the deadline decides.
      if (!running()) return;
      console.warn('Update status read failed; still waiting for the installation', error);
      if (Date.now() > deadline) this.#installTimedOut();
      return;
    }
    if (!running()) return;
    if (status.state === 'installing' && Date.now() > deadline) {
      this.#installTimedOut();
    } else if (status.state === 'installing') {
      this.installPercent = status.progress;
      this.statusLine = status.message || 'Installing...';
    } else if (status.state === 'failed') {
      this.error = status.error || 'Update failed';
      this.statusLine = '';
      this.#installPoll.stop();
      this.state = 'confirm';
    } else if (status.state === 'idle' && this.state === 'installing') {
      this.installPercent = 100;
      this.statusLine = '';
      this.#installPoll.stop();
      this.#bootBeforeReboot = status.boot;
      this.state = 'reboot';
      this.#watchReboot();
    }
  }

  #installTimedOut(): void {
    this.error = INSTALL_TIMEOUT_TEXT;
    this.statusLine = '';
    this.#installPoll.stop();
    this.state = 'confirm';
  }

  /** "Reboot now": the device restarts, then the flow waits for it to answer again. */
  async reboot(): Promise<void> {
    const evidence = this.#watchReboot();
    await evidence.watch();
    if (this.#ended) return;
    evidence.rebootSent();
    try {
      await this.device.management.reboot();
    } catch (error) {
      if (this.#ended) return;
      this.error = failureText(error) || 'Reboot failed';
      // What the stream does from now on says nothing about a reboot the device refused.
      this.#stopReconnecting();
      return;
    }
    if (this.#ended) return;
    this.state = 'verifying';
    this.newVersion = null;
    this.error = null;
    this.#oldBoot = undefined;
    const deadline = Date.now() + RECONNECT_DEADLINE_MS;
    this.#reconnectPoll.start(RECONNECT_POLL_MS, (running) => this.#reconnectRound(running, deadline));
  }

  async #reconnectRound(running: () => boolean, deadline: number): Promise<void> {
    let record: DiscoveredDevice | undefined;
    try {
      const hostname = this.device.info.hostname;
      record = (await this.#deps.discoveredDevices()).find((d) => d.hostname === hostname);
    } catch {
      record = undefined;
    }
    if (!running()) return;
    const evidence = this.#rebootEvidence;
    // Only what was known before this round's opens began: an answer that comes in just after the
    // device went down may still have been sent by the old boot.
    const wentDown = evidence?.wentDown ?? false;
    const candidates = reconnectCandidates(this.device.host, record);
    let opened: Device | undefined;
    try {
      opened = await Promise.any(
        candidates.map((host) =>
          this.#deps.openDevice(host, { readonly: true }).catch((error: unknown) => {
            evidence?.openFailed(host, error);
            throw error;
          })
        )
      );
    } catch {
      opened = undefined;
    }
    // Another unit answering at one of the addresses (a new lease, say) is not this device.
    if (opened && !sameUnit(this.device, opened)) opened = undefined;
    // An answer from the boot that ran before the reboot means "not back yet", whatever earlier rounds
    // saw: a round that failed may only have met a slow device that had not gone down. The device is
    // back once it has been seen going down, or runs other firmware, or reports another boot; until the
    // deadline, nothing else counts.
    if (opened && !(wentDown || (await this.#rebooted(opened)))) {
      this.#oldBoot = opened;
      opened = undefined;
    }
    if (!running()) return;
    if (!opened) {
      if (Date.now() > deadline) this.#reconnectTimedOut(evidence?.wentDown ?? false);
      return;
    }
    this.newVersion = opened.info.firmware_version;
    this.reopened = opened;
    this.#stopReconnecting();
    const expected = this.bundleInfo?.version;
    if (expected && !runsBundle(opened.info.firmware_version, expected)) {
      this.error = NOT_UPDATED_TEXT(opened.info.firmware_version, leadingVersion(expected));
      return;
    }
    this.state = 'confirming';
    const confirmDeadline = Date.now() + CONFIRM_DEADLINE_MS;
    this.#confirmPoll.start(CONFIRM_POLL_MS, (still) => this.#confirmRound(still, opened, confirmDeadline));
  }

  /** A minute after "Reboot now": a device that went down and stayed away did not reconnect; one that
   * answered all along, never seen going down, did not restart (or came back without the update). */
  #reconnectTimedOut(wentDown: boolean): void {
    this.#stopReconnecting();
    const oldBoot = wentDown ? undefined : this.#oldBoot;
    if (!oldBoot) {
      this.error = RECONNECT_TIMEOUT_TEXT;
      return;
    }
    const expected = this.bundleInfo?.version;
    const version = oldBoot.info.firmware_version;
    if (expected && !runsBundle(version, expected)) {
      this.error = NOT_UPDATED_TEXT(version, leadingVersion(expected));
      return;
    }
    this.error = NOT_RESTARTED_TEXT;
    this.state = 'reboot';
  }

  async #rebooted(opened: Device): Promise<boolean> {
    if (opened.info.firmware_version !== this.device.info.firmware_version) return true;
    try {
      const status = await opened.management.update_status({ timeout: STATUS_READ_TIMEOUT_MS });
      return status.boot !== this.#bootBeforeReboot;
    } catch {
      return false;
    }
  }

  async #confirmRound(running: () => boolean, opened: Device, deadline: number): Promise<void> {
    try {
      const status = await opened.management.update_status({ timeout: STATUS_READ_TIMEOUT_MS });
      if (!running()) return;
      if (status.boot === undefined || status.boot === 'confirmed') {
        this.#confirmPoll.stop();
        this.state = 'done';
        return;
      }
    } catch {
      // A device that has just come back may not answer every request; the deadline decides.
    }
    if (running() && Date.now() > deadline) {
      this.#confirmPoll.stop();
      this.error = CONFIRM_TIMEOUT_TEXT;
    }
  }

  /** Whether any of the three polls runs (for tests and the dialog's own checks). */
  get polling(): { install: boolean; reconnect: boolean; confirm: boolean } {
    return {
      install: this.#installPoll.running,
      reconnect: this.#reconnectPoll.running,
      confirm: this.#confirmPoll.running
    };
  }

  #stopPolls(): void {
    this.#installPoll.stop();
    this.#stopReconnecting();
    this.#confirmPoll.stop();
  }

  #stopReconnecting(): void {
    this.#reconnectPoll.stop();
    this.#rebootEvidence?.dispose();
    this.#rebootEvidence = undefined;
  }

  /** The watch on the device across its reboot, opened when the installation ends so that it is open
   * by the time the user asks for the reboot. */
  #watchReboot(): RebootEvidence {
    this.#rebootEvidence ??= new RebootEvidence(this.device.host, this.#deps.openEvents);
    void this.#rebootEvidence.watch();
    return this.#rebootEvidence;
  }
}
