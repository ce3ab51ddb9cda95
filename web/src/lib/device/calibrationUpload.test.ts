// The calibration upload of a whole run (about 388 KB of JSON) to a device that is slow to take it in,
// at the device calls' own limits.
import { describe, expect, it } from 'vitest';
import { Device } from './device';
import type { CalibrationDocument } from './managementSchemas';
import { useSimulator } from './simulator.test-helpers';
import { withTheDefaultTimeout } from './timeouts.test-helpers';

const sim = useSimulator();

// Readings with every digit a real run keeps, as many points as the run takes.
const reading = (set: number, i: number) => ({
  set,
  measured: set + 0.0012345678901 * i,
  reading: set - 0.0009876543219 * i
});
const sweep = (count: number) => Array.from({ length: count }, (_, i) => reading((i * 25) / (count - 1), i));
const channel = (n: number) => ({ channel: n, points: sweep(50), max_error: 0.0123456789, avg_error: 0.0098765432 });
const channels = () => Array.from({ length: 32 }, (_, n) => channel(n));

const fullRun: CalibrationDocument = {
  schema_version: 1,
  tool_version: '0.1.0',
  device_id: '7305519000042',
  timestamp: '2026-12-01T12:00:00.000Z',
  firmware_version: '0.5.0',
  dac: channels(),
  adc_positive: channels(),
  adc_negative: channels(),
  dut_psu: {
    voltage: { points: sweep(50), max_error: 0.01, avg_error: 0.01 },
    current: { load_ohms: 10, points: sweep(50), max_error: 0.01, avg_error: 0.01 }
  },
  relays: Array.from({ length: 8 }, (_, relay) => ({
    relay,
    status: 'pass' as const,
    test_voltage: 5,
    closed_current: 0.05,
    open_current: 0,
    ...(relay === 0 ? { calibration: { channel: 0, points: sweep(98), max_error: 0.01, avg_error: 0.01 } } : {})
  })),
  usb: [0, 1].map((port) => ({ port, status: 'pass' as const, voltage: 5.02 }))
};

describe('the calibration upload at the one-second limit', () => {
  withTheDefaultTimeout();

  it('waits for a device that takes 1.5 s to store a whole run', async () => {
    expect(JSON.stringify(fullRun).length).toBeGreaterThan(300_000);
    const device = await Device.open(sim.host, { readonly: true });
    await sim.control('POST', '/rules', { method: 'PUT', path: '/management/calibration', delayMs: 1500, times: 1 });
    await expect(device.management.set_calibration(fullRun)).resolves.toMatchObject({ device_id: '7305519000042' });
  });
});
