// The firmware manifest of this run, shared by all pages.

/** The newest device firmware as the distribution server publishes it. */
export interface ServerManifest {
  version: string;
  notes: string;
  pub_date: string;
  url: string;
}

class FirmwareManifestStore {
  /** The manifest read in this run; null when none was read or the read failed. */
  manifest = $state.raw<ServerManifest | null>(null);
  /** The one read of this run has ended, well or not. */
  checked = $state(false);
  /** The update toast has been shown in this run. */
  toastShown = $state(false);
}

export const firmwareManifestStore = new FirmwareManifestStore();
