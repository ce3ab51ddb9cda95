import '@testing-library/jest-dom/vitest';
import { cleanup, fireEvent, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Device } from '$lib/device';
import type { CalibrationState, DeviceInfo } from '$lib/device/managementSchemas';
import { firmwareManifestStore } from '$lib/firmware/manifest';
import { stubMatchMedia } from '$lib/layout/fakeBridge.test-helpers';
import { deviceStore } from '$lib/stores/deviceStore.svelte';
import { CalibrationFollower } from './calibrationFollower';
import { calibrationText, diskSegments, formatGB, memorySegments, segmentLabel } from './deviceFigures';
import { mountRoute } from '$lib/layout/route.test-helpers';

const baseInfo = {
  model: 'QM4200',
  hostname: 'qm-a',
  serial_number: '7305519000123',
  firmware_version: '0.5.0',
  firmware_commit: 'abc123',
  hardware_version: 2,
  disk_used: 12_000_000_000,
  disk_total: 32_000_000_000,
  docker_used: 4_000_000_000,
  ram_used: 1_500_000_000,
  ram_total: 4_000_000_000,
  cpu_temperature: 47.25,
  capabilities: {}
} as unknown as DeviceInfo;

function fakeDevice(info: Partial<DeviceInfo>, calibration: () => Promise<CalibrationState>) {
  const setDatetime = vi.fn(async () => {});
  const device = {
    host: 'h',
    info: { ...baseInfo, ...info },
    management: { get_calibration_state: calibration, setDatetime }
  } as unknown as Device;
  return { device, setDatetime };
}

beforeEach(() => stubMatchMedia());
afterEach(() => {
  cleanup();
  deviceStore.selected = undefined;
  firmwareManifestStore.manifest = null;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('device figures', () => {
  it('splits the disk into system and projects', () => {
    const [system, projects] = diskSegments(baseInfo);
    expect([formatGB(baseInfo.disk_used), formatGB(baseInfo.disk_total)]).toEqual(['12', '32']);
    expect(system).toMatchObject({ name: 'System', usage: 25 });
    expect(projects).toMatchObject({ name: 'Projects', usage: 12.5 });
    expect([segmentLabel(system), segmentLabel(projects)]).toEqual(['System: 8.0 GB', 'Projects: 4.0 GB']);
  });

  it.each([
    [12_540_000_000, '12.5'],
    [12_000_000_000, '12'],
    [undefined, '?']
  ])('%s bytes read %s GB', (bytes, text) => expect(formatGB(bytes)).toBe(text));

  it('has no memory segment without both memory figures', () => {
    expect(memorySegments({ ...baseInfo, ram_total: undefined })).toBeUndefined();
    expect(memorySegments(baseInfo)?.[0]).toMatchObject({ name: 'Used', usage: 37.5 });
  });

  it.each([
    ['0.5.0', undefined, undefined],
    ['0.1.9', { calibrated_at: '2026-01-02' }, 'Calibration status unavailable'],
    ['', { calibrated_at: null }, 'Calibration status unavailable'],
    ['0.2.0', { calibrated_at: '' }, 'Not calibrated'],
    ['0.2.0', { calibrated_at: '2026-01-02T00:00:00Z' }, 'Calibrated D']
  ])('firmware %s with state %j: %s', (version, state, text) => {
    expect(calibrationText(version, state, () => 'D')).toBe(text);
  });
});

describe('calibration follower', () => {
  it('drops a late answer from a device no longer selected', async () => {
    const published: (string | undefined)[] = [];
    const follower = new CalibrationFollower((s) => published.push(s?.calibrated_at ?? undefined));
    let answerFirst: (s: CalibrationState) => void = () => {};
    const first = {
      management: { get_calibration_state: () => new Promise<CalibrationState>((r) => (answerFirst = r)) }
    };
    const second = {
      management: { get_calibration_state: async () => ({ enabled: true, loaded: true, calibrated_at: 'second' }) }
    };
    const failing = { management: { get_calibration_state: async () => Promise.reject(new Error('404')) } };
    const firstDone = follower.follow(first);
    await follower.follow(second);
    answerFirst({ enabled: true, loaded: true, calibrated_at: 'first' });
    await firstDone;
    await follower.follow(failing);
    expect(published).toEqual([undefined, undefined, 'second', undefined, undefined]);
  });
});

describe('settings page', () => {
  it('without a device shows placeholders, disabled rows and the hint twice', () => {
    mountRoute('/settings');
    expect(screen.getAllByText('Select a device to access all features')).toHaveLength(2);
    expect(screen.queryByText('Update time')).toBeNull();
    expect(screen.getByText('Dark mode')).toBeInTheDocument();
    expect(screen.queryByTestId('identity-line')).toBeNull();
  });

  it('shows the device record and sets the device clock', async () => {
    const { device, setDatetime } = fakeDevice({}, async () => ({ enabled: true, loaded: true, calibrated_at: '' }));
    deviceStore.selected = device;
    mountRoute('/settings');
    const identity = screen.getByTestId('identity-line');
    expect(identity).toHaveTextContent('Version 0.5.0 (commit abc123) · Hardware v2');
    await waitFor(() => expect(identity).toHaveTextContent('· Not calibrated'));
    expect(screen.getAllByTestId('usage-totals').map((e) => e.textContent)).toEqual(['12 GB / 32 GB', '1.5 GB / 4 GB']);
    expect(screen.getByRole('img', { name: 'System: 8.0 GB' })).toHaveStyle({ width: '25%' });
    expect(screen.getByTestId('temperature')).toHaveTextContent('47.3 °C');
    expect(screen.queryByText('Select a device to access all features')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: /Update time/ }));
    expect(setDatetime).toHaveBeenCalledTimes(1);
  });

  it('hides missing figures and says when the hardware revision is unknown', () => {
    const { device } = fakeDevice(
      { hardware_version: undefined, ram_used: undefined, cpu_temperature: undefined },
      () => Promise.reject(new Error('no'))
    );
    deviceStore.selected = device;
    mountRoute('/settings');
    expect(screen.getByTestId('identity-line')).toHaveTextContent('Hardware status unavailable');
    expect(screen.queryByText('RAM usage')).toBeNull();
    expect(screen.queryByText('CPU temperature')).toBeNull();
  });

  it.each([
    ['0.6.0', true],
    ['0.5.0', false]
  ])('manifest %s offers "Update firmware" and the highlight together: %s', (version, offered) => {
    firmwareManifestStore.manifest = { version, notes: '', pub_date: '', url: 'https://x/b' };
    deviceStore.selected = fakeDevice({}, () => Promise.reject(new Error('no'))).device;
    const { container } = mountRoute('/settings');
    const row = screen.getByText('Firmware Update').closest('[data-slot="setting-row"]');
    expect(row).toHaveAttribute('data-highlight', String(offered));
    expect(screen.queryByText('Update firmware') !== null).toBe(offered);
    expect(container.querySelectorAll('[data-highlight="true"]')).toHaveLength(offered ? 1 : 0);
  });
});
