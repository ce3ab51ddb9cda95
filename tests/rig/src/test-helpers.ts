import { ControlServer } from './control.ts';
import { type DeviceOptions, SimulatedDevice } from './device.ts';

export interface RunningDevice {
  device: SimulatedDevice;
  control: ControlServer;
  base: string;
  controlBase: string;
  stop(): Promise<void>;
}

/** A device on a free loopback port, with its control API. */
export async function startDevice(options: DeviceOptions = {}): Promise<RunningDevice> {
  const device = new SimulatedDevice({
    port: 0,
    ...options,
    knobs: {
      rebootDelayMs: 20,
      rebootDownMs: 300,
      bootConfirmAfterMs: 300,
      installDurationMs: 100,
      logIntervalMs: 50,
      ...options.knobs
    }
  });
  const control = new ControlServer(device, '127.0.0.1', 0);
  await control.start();
  await device.start();
  return {
    device,
    control,
    base: `http://127.0.0.1:${device.port}/v0`,
    controlBase: `http://127.0.0.1:${control.port}/control`,
    stop: async () => {
      await device.stop();
      await control.stop();
    }
  };
}

export async function json(response: Response): Promise<unknown> {
  return JSON.parse(await response.text()) as unknown;
}

/** The one limit of every wait for a condition in these tests: it only stops a test that hangs. */
export const PATIENT_LIMIT_MS = 120_000;

/** Polls `check` every 20 ms until it holds, for at most `ms` (the patient limit). */
export async function eventually(check: () => Promise<boolean> | boolean, ms = PATIENT_LIMIT_MS): Promise<void> {
  const deadline = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) throw new Error('condition not met in time');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
