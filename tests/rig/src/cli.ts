#!/usr/bin/env -S npx tsx
import { readFileSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { Bench } from './bench/bench.ts';
import { ControlServer } from './control.ts';
import { type DeviceOptions, SimulatedDevice } from './device.ts';
import type { Identity } from './identity.ts';
import { type Capabilities, defaultCapabilities } from './info.ts';
import type { Knobs } from './knobs.ts';

const USAGE = `qm4200-sim: a simulated qm4200 device (HTTP /v0 API and /v0/events WebSocket)

  --host ADDR            address to listen on (default 127.0.0.1)
  --port N               device port (default 8080; 0 = any free port)
  --control-port N       control API port (default 0 = any free port; -1 = none)
  --control-host ADDR    control API address (default: --host)
  --serial DIGITS        serial number (13 digits, default 7305519000042)
  --hostname NAME        host name (default: model and last six serial digits)
  --model NAME           model name (default from the serial prefix: QM4264R)
  --firmware VERSION     firmware version (default 0.5.0)
  --old-firmware         no control sessions and no event stream (both 404)
  --require-session      I/O changes need a control session
  --reboot-down-ms N     how long a reboot keeps the device away (default 2000)
  --config FILE          JSON: one device's options, or {"devices": [options, ...]}
  --bench                a calibration bench wired to the device: relay board, power supply and
                         multimeter on pseudo-terminals (32 analog channels)
  --help

Each device prints one JSON line per notice on stdout: ready (with its ports), down, up, identity;
with --bench first a line bench (the instruments' terminal paths).`;

interface ConfigEntry extends DeviceOptions {
  controlPort?: number;
  controlHost?: string;
  bench?: boolean;
}

function main(): void {
  const { values } = parseArgs({
    options: {
      host: { type: 'string' },
      port: { type: 'string' },
      'control-port': { type: 'string' },
      'control-host': { type: 'string' },
      serial: { type: 'string' },
      hostname: { type: 'string' },
      model: { type: 'string' },
      firmware: { type: 'string' },
      'old-firmware': { type: 'boolean' },
      'require-session': { type: 'boolean' },
      'reboot-down-ms': { type: 'string' },
      config: { type: 'string' },
      bench: { type: 'boolean' },
      help: { type: 'boolean' }
    }
  });
  if (values.help) {
    process.stdout.write(`${USAGE}\n`);
    return;
  }

  const identity: Partial<Identity> = {};
  if (values.serial) identity.serialNumber = values.serial;
  if (values.hostname) identity.hostname = values.hostname;
  if (values.model) identity.model = values.model;
  if (values.firmware) identity.firmwareVersion = values.firmware;
  const knobs: Partial<Knobs> = {};
  if (values['old-firmware']) knobs.oldFirmware = true;
  if (values['require-session']) knobs.requireSession = true;
  if (values['reboot-down-ms']) knobs.rebootDownMs = integer(values['reboot-down-ms'], '--reboot-down-ms');

  const fromFlags: ConfigEntry = {
    host: values.host,
    port: values.port !== undefined ? integer(values.port, '--port') : undefined,
    controlPort: values['control-port'] !== undefined ? integer(values['control-port'], '--control-port') : undefined,
    controlHost: values['control-host'],
    identity,
    knobs,
    bench: values.bench
  };
  let entries: ConfigEntry[] = [fromFlags];
  if (values.config) {
    const config = JSON.parse(readFileSync(values.config, 'utf8')) as ConfigEntry | { devices: ConfigEntry[] };
    const list = 'devices' in config ? config.devices : [config];
    // Flags given on the command line win over the file for a single device.
    entries = list.map((entry) => (list.length === 1 ? merge(entry, fromFlags) : entry));
  }
  void startAll(entries);
}

function merge(file: ConfigEntry, flags: ConfigEntry): ConfigEntry {
  const defined = <T extends object>(o: T) =>
    Object.fromEntries(Object.entries(o).filter(([, v]) => v !== undefined)) as Partial<T>;
  return {
    ...file,
    ...defined({
      host: flags.host,
      port: flags.port,
      controlPort: flags.controlPort,
      controlHost: flags.controlHost,
      bench: flags.bench
    }),
    identity: { ...file.identity, ...flags.identity },
    knobs: { ...file.knobs, ...flags.knobs }
  };
}

/** The bench routes 32 analog channels of the device. */
function benchCapabilities(capabilities: Capabilities | undefined): Capabilities {
  const base = capabilities ?? defaultCapabilities();
  return { ...base, io: { ...base.io, count: Math.max(base.io.count, 32) } };
}

function integer(text: string, flag: string): number {
  if (!/^-?\d+$/.test(text)) fail(`${flag} needs a whole number, got "${text}"`);
  return Number(text);
}

function fail(message: string): never {
  process.stderr.write(`qm4200-sim: ${message}\n`);
  process.exit(2);
}

async function startAll(entries: ConfigEntry[]): Promise<void> {
  const running: { device: SimulatedDevice; control?: ControlServer }[] = [];
  const print = (line: object) => process.stdout.write(`${JSON.stringify(line)}\n`);
  for (const entry of entries) {
    let control: ControlServer | undefined;
    const device = new SimulatedDevice({
      ...entry,
      capabilities: entry.bench ? benchCapabilities(entry.capabilities) : entry.capabilities,
      onNotice: (notice) =>
        print(notice.event === 'ready' ? { ...notice, control_port: control?.port ?? null } : notice)
    });
    if ((entry.controlPort ?? 0) >= 0)
      control = new ControlServer(device, entry.controlHost ?? device.host, entry.controlPort ?? 0);
    try {
      if (entry.bench) print({ event: 'bench', ports: (await Bench.attach(device)).ports() });
      await control?.start();
      await device.start();
    } catch (error) {
      fail(`cannot listen on ${device.host}:${device.port}: ${(error as Error).message}`);
    }
    running.push({ device, control });
  }
  const shutdown = async () => {
    await Promise.all(
      running.map(async ({ device, control }) => {
        device.bench?.close();
        await device.stop();
        await control?.stop();
      })
    );
    process.exit(0);
  };
  process.on('SIGINT', () => void shutdown());
  process.on('SIGTERM', () => void shutdown());
}

main();
