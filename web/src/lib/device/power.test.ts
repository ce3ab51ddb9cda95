import { describe, expect, it } from 'vitest';
import { ValidationError } from './errors';
import { type IoCase, runCase, useSimulatedDevice, withInfo } from './io.test-helpers';
import type { PowerClient } from './power';

const env = useSimulatedDevice();

const dutOff = { enabled: false, target_voltage: 0, voltage: 0, current: 0 };
const usbOn = { enabled: true, current: 0.12, voltage: 5.02 };
const usbOff = { enabled: false, current: 0, voltage: 0 };

const cases: IoCase<PowerClient>[] = [
  { name: 'reset', call: (p) => p.reset(), sent: { method: 'POST', path: '/power/reset' }, answer: undefined },
  {
    name: 'DUT enable',
    call: (p) => p.dut(0).enable(12),
    sent: { method: 'PATCH', path: '/power/dut/0', body: { enabled: true, target_voltage: 12 } },
    answer: { enabled: true, target_voltage: 12, voltage: 12, current: 0.12 }
  },
  {
    name: 'DUT disable keeps the target',
    before: (p) => p.dut(0).enable(5),
    call: (p) => p.dut(0).disable(),
    sent: { method: 'PATCH', path: '/power/dut/0', body: { enabled: false } },
    answer: { ...dutOff, target_voltage: 5 }
  },
  {
    name: 'DUT configure sends only the change',
    call: (p) => p.dut(0).configure({ target_voltage: -3 }),
    sent: { method: 'PATCH', path: '/power/dut/0', body: { target_voltage: -3 } },
    answer: { ...dutOff, target_voltage: -3 }
  },
  { name: 'DUT read', call: (p) => p.dut(0).read(), sent: { method: 'GET', path: '/power/dut/0' }, answer: dutOff },
  {
    name: 'DUT read_voltage',
    before: (p) => p.dut(0).enable(10),
    call: (p) => p.dut(0).read_voltage(),
    sent: { method: 'GET', path: '/power/dut/0' },
    answer: 10
  },
  {
    name: 'DUT read_current',
    before: (p) => p.dut(0).enable(10),
    call: (p) => p.dut(0).read_current(),
    sent: { method: 'GET', path: '/power/dut/0' },
    answer: 0.1
  },
  {
    name: 'DUT reset',
    call: (p) => p.dut(0).reset(),
    sent: { method: 'POST', path: '/power/dut/0/reset' },
    answer: undefined
  },
  {
    name: 'USB enable',
    call: (p) => p.usb(1).enable(),
    sent: { method: 'PATCH', path: '/power/usb/1', body: { enabled: true } },
    answer: usbOn
  },
  {
    name: 'USB disable',
    before: (p) => p.usb(0).enable(),
    call: (p) => p.usb(0).disable(),
    sent: { method: 'PATCH', path: '/power/usb/0', body: { enabled: false } },
    answer: usbOff
  },
  {
    name: 'USB configure',
    call: (p) => p.usb(0).configure({ enabled: true }),
    sent: { method: 'PATCH', path: '/power/usb/0', body: { enabled: true } },
    answer: usbOn
  },
  { name: 'USB read', call: (p) => p.usb(1).read(), sent: { method: 'GET', path: '/power/usb/1' }, answer: usbOff },
  {
    name: 'USB read_voltage',
    before: (p) => p.usb(1).enable(),
    call: (p) => p.usb(1).read_voltage(),
    sent: { method: 'GET', path: '/power/usb/1' },
    answer: 5.02
  },
  {
    name: 'USB read_current',
    before: (p) => p.usb(1).enable(),
    call: (p) => p.usb(1).read_current(),
    sent: { method: 'GET', path: '/power/usb/1' },
    answer: 0.12
  },
  {
    name: 'USB reset',
    call: (p) => p.usb(1).reset(),
    sent: { method: 'POST', path: '/power/usb/1/reset' },
    answer: undefined
  },
  {
    name: 'relay 0 read',
    call: (p) => p.relay_0.read(),
    sent: { method: 'GET', path: '/power/relay/0' },
    answer: { current: 0 }
  },
  {
    name: 'relay 0 read_current through a closed relay',
    before: async () => {
      await env.sim.control('PATCH', '/knobs', { relay0Current: 0.015 });
      await env.device.relays.relay(0).close();
    },
    call: (p) => p.relay_0.read_current(),
    sent: { method: 'GET', path: '/power/relay/0' },
    answer: 0.015
  }
];

describe('power calls', () => {
  it.each(cases.map((c) => [c.name, c] as const))('%s', async (_name, c) => {
    await runCase(env, env.device.power, c);
  });

  it('has one DUT supply and the USB ports of the information record', () => {
    expect(env.device.power.dut_count).toBe(1);
    expect(env.device.power.usb_count).toBe(2);
  });
});

const dutText = (n: number) =>
  `Invalid DUT id ${n} (RESOURCE_NOT_FOUND)\n    Suggestion: Use a DUT ID between 0 and 0\n    Path: /power/dut/${n}`;
const usbText = (n: number, last: number) =>
  `Invalid USB port ${n} (RESOURCE_NOT_FOUND)\n    Suggestion: Use a USB port ID between 0 and ${last}\n    Path: /power/usb/${n}`;

describe('supply and port numbers outside the device fail before sending', () => {
  it.each([
    ['dut(1)', (p: PowerClient) => p.dut(1), dutText(1)],
    ['dut(-1)', (p: PowerClient) => p.dut(-1), dutText(-1)],
    ['usb(2)', (p: PowerClient) => p.usb(2), usbText(2, 1)],
    ['usb(0.5)', (p: PowerClient) => p.usb(0.5), usbText(0.5, 1)]
  ])('%s', async (_name, call, message) => {
    expect(() => call(env.device.power)).toThrow(message);
    expect(() => call(env.device.power)).not.toThrow(ValidationError);
    expect(await env.sim.requests()).toEqual([]);
  });

  it('counts the USB ports of every kind: (2, 1) makes usb(2) valid and usb(3) fail', async () => {
    const device = withInfo(env.device, (info) => ({
      ...info,
      capabilities: {
        ...info.capabilities,
        usb_ports: [
          { type: '3.0', count: 2 },
          { type: '2.0', count: 1 }
        ]
      }
    }));
    expect(device.power.usb_count).toBe(3);
    expect(device.power.usb(2).n).toBe(2);
    expect(() => device.power.usb(3)).toThrow(usbText(3, 2));
    expect(await env.sim.requests()).toEqual([]);
  });
});

describe('power changes are checked before sending', () => {
  it.each([
    ['a DUT voltage above 25 V', (p: PowerClient) => p.dut(0).enable(25.5)],
    ['a DUT voltage below -25 V', (p: PowerClient) => p.dut(0).configure({ target_voltage: -26 })],
    ['a USB change without enabled', (p: PowerClient) => p.usb(0).configure({} as never)],
    ['a USB change with a text', (p: PowerClient) => p.usb(0).configure({ enabled: 'yes' as never })]
  ])('%s', async (_name, call) => {
    await expect(call(env.device.power)).rejects.toBeInstanceOf(ValidationError);
    expect(await env.sim.requests()).toEqual([]);
  });
});
