// State of the factory reset form: validation, the reset request, and the race of the two ways the
// device is found again. Leaving the page stops nothing; a device found later is still adopted.
import type { Device } from '$lib/device';
import { deviceStore } from '$lib/stores/deviceStore.svelte';
import { adoptVerifiedDevice, type AdoptingStore, waitForDiscoveredDevice, waitForHostname } from './reconnect';
import { sendFactoryReset } from './request';
import { expectedHostname, validateSerial } from './serial';

export type ResetState = 'idle' | 'submitting' | 'rebooting' | 'verified' | 'failed';

export interface ResetDeps {
  store: AdoptingStore<Device>;
  send: (host: string, serial: string) => Promise<void>;
  waitForHostname: (hostname: string, serial: string) => Promise<Device>;
  waitForDiscoveredDevice: (hostname: string, serial: string, ignored: Device | undefined) => Promise<Device>;
}

const defaultDeps = (): ResetDeps => ({
  store: deviceStore,
  send: (host, serial) => sendFactoryReset(host, serial),
  waitForHostname: (hostname, serial) => waitForHostname(hostname, serial),
  waitForDiscoveredDevice: (hostname, serial, ignored) =>
    waitForDiscoveredDevice<Device>(hostname, serial, ignored, deviceStore)
});

export class FactoryResetForm {
  serialInput = $state('');
  state = $state<ResetState>('idle');
  error = $state<string | null>(null);
  previousHost = $state<string | null>(null);
  submittedSerial = $state<string | null>(null);
  expectedHostname = $state<string | null>(null);
  verifiedDevice = $state.raw<Device | null>(null);

  readonly validation = $derived(validateSerial(this.serialInput));
  readonly busy = $derived(this.state === 'submitting' || this.state === 'rebooting');
  /** The last reset's target is shown while it runs and after it failed; once it is verified, the device
   * the next reset would start from is shown again. */
  readonly targetMode = $derived(this.state !== 'idle' && this.state !== 'verified' && this.previousHost !== null);
  readonly showInvalid = $derived(this.serialInput.trim() !== '' && !this.validation.ok);

  private readonly deps: ResetDeps;

  constructor(deps: ResetDeps = defaultDeps()) {
    this.deps = deps;
  }

  get canSubmit(): boolean {
    return this.deps.store.selected !== undefined && this.validation.ok && !this.busy;
  }

  async submit(): Promise<void> {
    if (this.busy) return;
    const validation = validateSerial(this.serialInput);
    if (!validation.ok) return this.fail(validation.message);
    const selected = this.deps.store.selected;
    if (!selected) {
      return this.fail('Select the device to factory reset before scanning or submitting a serial number.');
    }
    const previousHost = selected.host;
    const serial = validation.serial;
    const expected = expectedHostname(serial);
    this.previousHost = previousHost;
    this.submittedSerial = serial;
    this.expectedHostname = expected;
    this.verifiedDevice = null;
    this.error = null;
    this.state = 'submitting';
    const release = this.deps.store.hold?.(selected) ?? (() => {});
    try {
      await this.deps.send(previousHost, serial);
      this.state = 'rebooting';
      const device = await Promise.race([
        this.deps.waitForHostname(expected, serial),
        this.deps.waitForDiscoveredDevice(expected, serial, this.deps.store.selected)
      ]);
      this.verifiedDevice = device;
      adoptVerifiedDevice(device, previousHost, expected, this.deps.store);
      this.state = 'verified';
      // The next unit's serial goes into an empty field.
      this.serialInput = '';
    } catch (error) {
      this.fail(error instanceof Error ? error.message : String(error));
    } finally {
      release();
    }
  }

  private fail(message: string): void {
    this.error = message;
    this.state = 'failed';
  }
}
