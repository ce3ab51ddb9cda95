import { describe, expect, it } from 'vitest';
import { Device, DeviceApiError } from '$lib/device';
import { useSimulator } from '$lib/device/simulator.test-helpers';
import { withTheDefaultTimeout } from '$lib/device/timeouts.test-helpers';
import { withCalibrationRetry } from './retry';

const apiError = (code: string) => new DeviceApiError({ code, message: 'refused', suggestion: 'none', path: '/x' });

// A small device: a pin reached through a call, a value reached through a promise, and failures on demand.
class Pin {
  #volts = 0;
  calls = 0;
  failures: unknown[] = [];
  constructor(readonly n: number) {}
  async read(): Promise<number> {
    this.calls += 1;
    const failure = this.failures.shift();
    if (failure !== undefined) throw failure;
    return this.#volts;
  }
  write(volts: number): void {
    this.calls += 1;
    const failure = this.failures.shift();
    if (failure !== undefined) throw failure;
    this.#volts = volts;
  }
}

class Gpio {
  readonly pins = new Map<number, Pin>();
  analog(n: number): Pin {
    let pin = this.pins.get(n);
    if (!pin) this.pins.set(n, (pin = new Pin(n)));
    return pin;
  }
  async info(): Promise<{ count: number }> {
    return { count: 32 };
  }
}

function fakeDevice() {
  return { host: 'fake', gpio: new Gpio() };
}

describe('calls through the retry wrapper', () => {
  it.each<[string, unknown[], boolean, number, 'ok' | 'fails']>([
    ['a failure once is retried and unnoticed', [new Error('timed out')], false, 2, 'ok'],
    ['a failure twice is passed on', [new Error('timed out'), new Error('timed out again')], false, 2, 'fails'],
    ['ACCESS_REVOKED is passed on at once', [apiError('ACCESS_REVOKED')], false, 1, 'fails'],
    ['DEVICE_NOT_OPEN is passed on at once', [apiError('DEVICE_NOT_OPEN')], false, 1, 'fails'],
    ['another device error is retried', [apiError('CONFIGURATION_CONFLICT')], false, 2, 'ok'],
    ['a text thrown is retried', ['boom'], false, 2, 'ok'],
    ['nothing is retried once stopped', [new Error('timed out')], true, 1, 'fails']
  ])('%s (through a promise and thrown at once)', async (_, failures, stopped, calls, outcome) => {
    const controller = new AbortController();
    if (stopped) controller.abort();
    const raw = fakeDevice();
    const device = withCalibrationRetry(raw, controller.signal);
    const pin = raw.gpio.analog(3);

    pin.failures = [...failures];
    const read = device.gpio.analog(3).read();
    if (outcome === 'ok') await expect(read).resolves.toBe(0);
    else await expect(read).rejects.toBe(failures[Math.min(calls, failures.length) - 1]);
    expect(pin.calls).toBe(calls);

    pin.calls = 0;
    pin.failures = [...failures];
    const write = () => device.gpio.analog(3).write(2.5);
    if (outcome === 'ok') expect(write()).toBeUndefined();
    else expect(write).toThrow();
    expect(pin.calls).toBe(calls);
  });

  it('wraps members and objects returned at once, each once per target, and leaves promises alone', async () => {
    const raw = fakeDevice();
    const device = withCalibrationRetry(raw, new AbortController().signal);
    expect(device.gpio).toBe(device.gpio);
    expect(device.gpio).not.toBe(raw.gpio);
    expect(device.gpio.analog).toBe(device.gpio.analog);
    const pin = device.gpio.analog(7);
    expect(pin).not.toBe(raw.gpio.analog(7));
    expect(device.gpio.analog(7)).toBe(pin);
    expect(pin.n).toBe(7);
    expect(device.host).toBe('fake');
    // The call runs on the real object, so private fields work, and what a promise gives is not wrapped.
    pin.write(1.25);
    await expect(pin.read()).resolves.toBe(1.25);
    const promise = device.gpio.info();
    expect(promise).toBeInstanceOf(Promise);
    const info = await promise;
    expect(Object.getPrototypeOf(info)).toBe(Object.prototype);
    expect(info).toEqual({ count: 32 });
    expect(device.gpio.pins.get(7)).toBe(device.gpio.pins.get(7));
  });
});

describe('a call that still fails', () => {
  it('is handed on by name, with what it was called with, to give the error the run sees', async () => {
    const raw = fakeDevice();
    const seen: [string, unknown][] = [];
    const device = withCalibrationRetry(raw, new AbortController().signal, {
      onFailure: (call, error) => {
        seen.push([call, error]);
        return new Error(`${call} failed`);
      }
    });
    const lost = new Error('Load failed');
    raw.gpio.analog(3).failures = [new Error('first'), lost];
    await expect(device.gpio.analog(3).read()).rejects.toThrow('gpio.analog(3).read() failed');
    expect(seen).toEqual([['gpio.analog(3).read()', lost]]);
    // A failure once stays unnoticed, and nothing is handed on.
    raw.gpio.analog(4).failures = [new Error('first')];
    await expect(device.gpio.analog(4).read()).resolves.toBe(0);
    expect(seen).toHaveLength(1);
  });
});

describe('the retry wrapper on a real device client', () => {
  const sim = useSimulator();

  async function calibrationStateRequests(since: number) {
    return (await sim.requests()).filter((r) => r.seq > since && r.path === '/management/calibration/state');
  }

  describe('at the one-second limit', () => {
    withTheDefaultTimeout();

    it('hides one answer that comes too late', async () => {
      const device = withCalibrationRetry(
        await Device.open(sim.host, { label: 'interface calibration' }),
        new AbortController().signal
      );
      const since = Math.max(0, ...(await sim.requests()).map((r) => r.seq));
      await sim.control('POST', '/rules', {
        method: 'PATCH',
        path: '/management/calibration/state',
        delayMs: 1500,
        times: 1
      });
      await expect(device.management.disable_calibration()).resolves.toMatchObject({ enabled: false });
      expect(await calibrationStateRequests(since)).toHaveLength(2);
    });
  });

  it('fails at once with ACCESS_REVOKED once another client took the device', async () => {
    const device = withCalibrationRetry(
      await Device.open(sim.host, { label: 'interface calibration' }),
      new AbortController().signal
    );
    await sim.control('POST', '/session/hold', { kind: 'project', label: 'hello-node', project: 'hello-node' });
    const since = Math.max(0, ...(await sim.requests()).map((r) => r.seq));
    await expect(device.management.disable_calibration()).rejects.toMatchObject({ code: 'ACCESS_REVOKED' });
    expect(await calibrationStateRequests(since)).toHaveLength(1);
  });
});
