// What the settings page shows of a device's information record, read when the device was opened.

import type { DeviceInfo } from '$lib/device/managementSchemas';
import { isNewerVersion } from '$lib/firmware/version';

/** One part of a usage bar. */
export interface UsageSegment {
  name: string;
  /** Share of the whole bar, in percent. */
  usage: number;
  color: string;
  sizeGB?: number;
}

/** Bytes in decimal gigabytes. */
export function toGB(bytes: number): number {
  return bytes / 1_000_000_000;
}

/** Gigabytes with at most one decimal and no trailing zero ("12", "12.5"). */
export function formatGB(bytes: number | undefined): string {
  if (bytes === undefined) return '?';
  return String(Math.round(toGB(bytes) * 10) / 10);
}

export function diskSegments(info: DeviceInfo): UsageSegment[] {
  const system = info.disk_used - info.docker_used;
  const share = (size: number) => (info.disk_total > 0 ? (size / info.disk_total) * 100 : 0);
  return [
    { name: 'System', usage: share(system), color: 'bg-orange-500', sizeGB: toGB(system) },
    { name: 'Projects', usage: share(info.docker_used), color: 'bg-green-500', sizeGB: toGB(info.docker_used) }
  ];
}

/** The one memory segment, or undefined when the record lacks memory figures. */
export function memorySegments(info: DeviceInfo): UsageSegment[] | undefined {
  if (info.ram_used === undefined || info.ram_total === undefined) return undefined;
  const usage = info.ram_total > 0 ? (info.ram_used / info.ram_total) * 100 : 0;
  return [{ name: 'Used', usage, color: 'bg-blue-500', sizeGB: toGB(info.ram_used) }];
}

/** The tooltip and accessible label of a segment. */
export function segmentLabel(segment: UsageSegment): string {
  return `${segment.name}: ${segment.sizeGB === undefined ? '?' : segment.sizeGB.toFixed(1)} GB`;
}

export function formatTemperature(celsius: number | undefined): string {
  return celsius === undefined ? '?' : celsius.toFixed(1);
}

/** Firmware before 0.2.0, or without a version, reports no calibration state. */
export function calibrationUnsupported(firmwareVersion: string | undefined): boolean {
  return !firmwareVersion || isNewerVersion('0.2.0', firmwareVersion);
}

/** The calibration item of the identity line, or undefined when there is no calibration state. */
export function calibrationText(
  firmwareVersion: string | undefined,
  state: { calibrated_at?: string | null } | undefined,
  formatDate: (date: Date) => string = (date) => date.toLocaleDateString()
): string | undefined {
  if (state === undefined) return undefined;
  if (calibrationUnsupported(firmwareVersion)) return 'Calibration status unavailable';
  if (state.calibrated_at) return `Calibrated ${formatDate(new Date(state.calibrated_at))}`;
  return 'Not calibrated';
}
