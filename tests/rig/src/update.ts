import { ApiError } from './api-error.ts';
import type { SimulatedDevice } from './device.ts';
import type { Router } from './router.ts';

export interface BundleInfo {
  bundle: string;
  version: string;
  compatible: string;
  description: string;
}

export interface UpdateStatus {
  state: 'idle' | 'installing' | 'failed';
  progress: number;
  message: string;
  error: string;
  boot?: 'confirmed' | 'pending' | 'unknown';
}

const INSTALL_STEPS = 5;

/** The firmware update slot: one uploaded bundle, its installation and the state of the boot after it. */
export class UpdateState {
  bundle: BundleInfo | null = null;
  status: UpdateStatus = { state: 'idle', progress: 0, message: '', error: '', boot: 'confirmed' };
  /** Version that becomes the firmware version at the next reboot (set by a finished installation). */
  pendingVersion: string | null = null;
  /** Status reads of a new boot that found it "pending" (counted only when a test asks for it). */
  pendingBootReads: number | null = null;
  private installTimer: NodeJS.Timeout | undefined;
  private installStep = 0;

  constructor(private readonly device: SimulatedDevice) {}

  setStatus(status: UpdateStatus): void {
    this.status = status;
    this.device.events.emit('management.update_status', this.reported());
  }

  /** The status as the device reports it. */
  reported(): UpdateStatus {
    if (!this.device.knobs.statusOmitsBoot) return this.status;
    const { boot: _boot, ...rest } = this.status;
    return rest;
  }

  install(): void {
    this.installStep = 0;
    this.setStatus({
      state: 'installing',
      progress: 0,
      message: 'Installing bundle',
      error: '',
      boot: this.status.boot
    });
    if (this.device.knobs.installPace === 'time') {
      this.installTimer = setInterval(
        () => this.advanceInstall(),
        Math.max(1, this.device.knobs.installDurationMs / INSTALL_STEPS)
      );
    }
  }

  /** One status read: it may move an installation or an unconfirmed boot on, as the switches say. */
  read(): UpdateStatus {
    if (this.status.state === 'installing' && this.device.knobs.installPace === 'status-reads') this.advanceInstall();
    else if (this.status.boot === 'pending' && this.pendingBootReads !== null) {
      // The switch is read at every read, so a test may hold the boot unconfirmed and then let it go.
      if (this.pendingBootReads >= (this.device.knobs.bootConfirmAfterReads ?? 0)) {
        this.pendingBootReads = null;
        this.setStatus({ ...this.status, boot: 'confirmed' });
      } else {
        this.pendingBootReads += 1;
      }
    }
    return this.reported();
  }

  private advanceInstall(): void {
    const bundle = this.bundle!;
    this.installStep += 1;
    const step = this.installStep;
    const error = this.device.knobs.installError;
    if (error && step >= 3) {
      this.stop();
      this.setStatus({ state: 'failed', progress: 60, message: '', error, boot: this.status.boot });
      return;
    }
    if (step < INSTALL_STEPS) {
      this.setStatus({
        state: 'installing',
        progress: (step * 100) / INSTALL_STEPS,
        message: `Writing slot (${step}/${INSTALL_STEPS})`,
        error: '',
        boot: this.status.boot
      });
      return;
    }
    this.stop();
    this.pendingVersion = bundle.version;
    this.setStatus({
      state: 'idle',
      progress: 100,
      message: 'Installation finished; reboot to apply',
      error: '',
      boot: this.status.boot
    });
  }

  stop(): void {
    if (this.installTimer) clearInterval(this.installTimer);
    this.installTimer = undefined;
  }
}

/** Reads the version from a bundle that starts with a "version=x.y.z" line (the rig's own bundles). */
function bundleVersion(head: Buffer, fallback: string): string {
  const match = /^[^\n]*version=([0-9A-Za-z.+-]+)/.exec(head.toString('latin1'));
  return match ? match[1]! : fallback;
}

export function registerUpdateRoutes(router: Router, device: SimulatedDevice): void {
  router.add('POST', '/management/update/upload', async (ctx) => {
    const type = ctx.header('content-type') ?? '';
    if (!type.startsWith('application/octet-stream')) {
      throw new ApiError(
        415,
        'UNSUPPORTED_MEDIA_TYPE',
        `Bundles must be sent as application/octet-stream, not "${type}"`,
        'Send the bundle bytes with Content-Type: application/octet-stream',
        ctx.path
      );
    }
    const filename = ctx.header('x-bundle-filename') ?? 'bundle.raucb';
    // Stream the bundle through: only its size and first bytes are kept.
    let bytes = 0;
    let head = Buffer.alloc(0);
    for await (const chunk of ctx.req as AsyncIterable<Buffer>) {
      if (head.length < 256) head = Buffer.concat([head, chunk]).subarray(0, 256);
      bytes += chunk.length;
    }
    ctx.record.body = { bytes };
    const declared = ctx.header('content-length');
    if (declared !== undefined && Number(declared) !== bytes) {
      throw new ApiError(
        400,
        'INVALID_PARAMETER',
        `Received ${bytes} of ${declared} bytes`,
        'Upload the whole bundle again',
        ctx.path
      );
    }
    if (bytes === 0)
      throw new ApiError(400, 'INVALID_BUNDLE', 'The bundle is empty', 'Choose a .raucb firmware bundle', ctx.path);
    const version = bundleVersion(head, device.knobs.bundleVersion);
    device.update.bundle = {
      bundle: filename,
      version,
      compatible: 'qm4200',
      description: `QM4200 firmware ${version}`
    };
    return device.update.bundle;
  });
  router.add('GET', '/management/update/bundle-info', (ctx) => {
    if (!device.update.bundle)
      throw new ApiError(404, 'RESOURCE_NOT_FOUND', 'No bundle has been uploaded', 'Upload a bundle first', ctx.path);
    return device.update.bundle;
  });
  router.add('POST', '/management/update/install', (ctx) => {
    const update = device.update;
    if (!update.bundle)
      throw new ApiError(
        409,
        'NO_BUNDLE',
        'No bundle has been uploaded',
        'Upload a bundle before installing',
        ctx.path
      );
    if (update.status.state === 'installing')
      throw new ApiError(
        409,
        'UPDATE_IN_PROGRESS',
        'An installation is already running',
        'Wait for it to finish',
        ctx.path
      );
    update.install();
    return { message: 'Installation started', bundle: update.bundle.bundle };
  });
  router.add('GET', '/management/update/status', () => device.update.read());
}
