import { deviceDisplayName } from '$lib/deviceRules/deviceNames';

type Named = { info: { model: string; serial_number: string; firmware_version: string; hostname: string } };

/** The switcher's device entries: sorted by display name, then hostname, so the list does not jump. */
export function sortedForSwitcher<D extends Named>(devices: readonly D[]): D[] {
  return [...devices].sort(
    (a, b) => deviceDisplayName(a).localeCompare(deviceDisplayName(b)) || a.info.hostname.localeCompare(b.info.hostname)
  );
}

/** Entries match when their shown text contains the search, ignoring case. */
export function switcherFilter(_value: string, search: string, keywords?: string[]): number {
  const needle = search.trim().toLowerCase();
  if (needle === '') return 1;
  return (keywords ?? []).some((k) => k.toLowerCase().includes(needle)) ? 1 : 0;
}
