// The user learns which device's event stream was closed for a message too big to read, and why; the
// stream opens again by itself. One notice per device, which its next cut-off replaces.
import { toast } from 'svelte-sonner';
import { deviceDisplayName } from '$lib/deviceRules/deviceNames';

export interface CutOffDevice {
  host: string;
  info: { model: string; serial_number: string; firmware_version: string };
  events: { onCutOff(listener: (reason: string) => void): () => void };
}

export type Warn = (id: string, title: string, description: string) => void;

const toastWarning: Warn = (id, title, description) => toast.warning(title, { id, description });

/** Tells of each cut-off of `device`'s event stream until the returned function is called. */
export function noticeStreamCutOffs(device: CutOffDevice, warn: Warn = toastWarning): () => void {
  const name = deviceDisplayName(device);
  return device.events.onCutOff((reason) =>
    warn(
      `event-stream-cut-off ${device.host}`,
      `${name}: event stream closed`,
      `The device sent ${reason || 'a message too big to read'}. The stream opens again by itself.`
    )
  );
}
