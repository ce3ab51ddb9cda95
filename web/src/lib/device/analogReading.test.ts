// An analog channel read at the ends of the calibration's ADC sweeps: the sweeps end exactly at +25 V
// and -25 V, and an uncalibrated channel may read a little past either end. Against the simulated
// device, which reads back the voltage the test applies to the pin.
import { describe, expect, it } from 'vitest';
import { CALIBRATION_CONFIG } from '$lib/calibration/config';
import { cosineSweep } from '$lib/calibration/measurement';
import { Device } from './device';
import { useSimulator } from './simulator.test-helpers';

const sim = useSimulator();

describe('analog readings at the ends of the ADC sweeps', () => {
  const { adcPositive, adcNegative } = CALIBRATION_CONFIG.sweep;
  it.each<[string, number, number, number]>([
    ['the positive sweep', 25, adcPositive, 0],
    ['the positive sweep, reading high', 25, adcPositive, 0.01],
    ['the negative sweep', -25, adcNegative, 0],
    ['the negative sweep, reading low', -25, adcNegative, -0.01]
  ])('%s: its last point is read back as the device reports it', async (_case, end, count, error) => {
    const last = cosineSweep(0, end, count).at(-1)!;
    expect(last).toBe(end);
    const reading = last + error;
    const device = await Device.open(sim.host, { readonly: true });
    const pin = device.gpio.analog(3);
    await pin.configure_input();
    await sim.control('POST', '/gpio/3', { volts: reading });
    expect(await pin.read()).toBe(reading);
  });
});
