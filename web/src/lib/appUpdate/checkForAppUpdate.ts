// The application's own update check at start-up, through the updater plug-in.
import { DISTRIBUTION_HOST, mayAskDistributionHost } from '$lib/distribution';
import { Channel, invoke } from '$lib/ipc';
import { errorText, logInfo } from './appLog';

/** Progress of an update's download, in order: one Started, any number of Progress, one Finished. */
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export interface AppUpdate {
  version: string;
  currentVersion: string;
  date?: string;
  /** Release notes, Markdown. */
  body?: string;
  /** The update endpoint's whole answer. */
  rawJson?: Record<string, unknown>;
  /** Downloads, verifies and installs the update, reporting the download's progress. */
  downloadAndInstall?: (onEvent: (event: DownloadEvent) => void) => Promise<void>;
  /** Releases the update the native side holds for this page. */
  close?: () => Promise<void>;
}

/** What the updater plug-in's check answers when there is something newer. */
interface Offer {
  rid: number;
  version: string;
  currentVersion: string;
  date?: string | null;
  body?: string | null;
  rawJson: Record<string, unknown>;
}

function fromOffer(offer: Offer): AppUpdate {
  return {
    version: offer.version,
    currentVersion: offer.currentVersion,
    date: offer.date ?? undefined,
    body: offer.body ?? undefined,
    rawJson: offer.rawJson,
    downloadAndInstall: async (onEvent) => {
      const channel = new Channel<DownloadEvent>(onEvent);
      await invoke('plugin:updater|download_and_install', { rid: offer.rid, onEvent: channel });
    },
    close: async () => {
      await invoke('plugin:resources|close', { rid: offer.rid });
    }
  };
}

/** Asks the update endpoint for a newer application; null when there is none or the check failed. */
export async function checkForAppUpdate(host = DISTRIBUTION_HOST): Promise<AppUpdate | null> {
  // The updater's endpoint lies on the same host (the built-in configuration).
  if (!(await mayAskDistributionHost(host, 'the application update check'))) return null;
  let offer: Offer | null;
  try {
    offer = await invoke<Offer | null>('plugin:updater|check', {});
  } catch (error) {
    await logInfo(`Failed to check for updates: ${errorText(error)}`);
    return null;
  }
  if (!offer) {
    await logInfo('No updates available');
    return null;
  }
  const update = fromOffer(offer);
  await logInfo(`Update available: ${update.version} from ${update.date}`);
  return update;
}
