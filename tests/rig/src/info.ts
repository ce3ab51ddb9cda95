import type { Identity } from './identity.ts';

/** What the device's hardware offers, as its information record lists it. */
export function defaultCapabilities() {
  return {
    io: { count: 8, input_voltage: { min: -24, max: 24 }, output_voltage: { min: 0, max: 24 } },
    relays: { count: 8, max_current: 2, max_voltage: 30, on_resistance: 0.05 },
    usb_ports: [{ type: '3.0', count: 2 }],
    ethernet: [{ type: '1000BASE-T', count: 1 }],
    communication: [
      { type: 'can', count: 2 },
      { type: 'rs232', count: 1 },
      { type: 'rs485', count: 1 },
      { type: 'i2c', count: 1 },
      { type: 'spi', count: 1 },
      { type: 'uart', count: 1 }
    ],
    power_supply: { count: 1, output_voltage: { min: 0, max: 24 }, current: { max: 1.5 } },
    current_measurement: [
      { type: 'low_precision', source: 'dut', resolution: 0.001 },
      { type: 'high_precision', source: 'relay_0', resolution: 0.000001 }
    ],
    hmi: {
      display: { type: 'tft', size: { width: 320, height: 240 } },
      input: { count: 1, type: 'rotary_encoder' },
      speaker: { count: 1, type: 'buzzer' }
    }
  };
}

export type Capabilities = ReturnType<typeof defaultCapabilities>;

export interface Usage {
  diskUsed: number;
  diskTotal: number;
  dockerUsed: number;
  ramUsed: number;
  ramTotal: number;
  cpuTemperature: number;
}

export function deviceInfo(identity: Identity, capabilities: Capabilities, usage: Usage): Record<string, unknown> {
  const info: Record<string, unknown> = {
    model: identity.model,
    hostname: identity.hostname,
    serial_number: identity.serialNumber,
    firmware_version: identity.firmwareVersion,
    firmware_commit: identity.firmwareCommit
  };
  if (identity.hardwareVersion !== undefined) info.hardware_version = identity.hardwareVersion;
  Object.assign(info, {
    disk_used: usage.diskUsed,
    disk_total: usage.diskTotal,
    docker_used: usage.dockerUsed,
    ram_used: usage.ramUsed,
    ram_total: usage.ramTotal,
    cpu_temperature: usage.cpuTemperature,
    capabilities
  });
  return info;
}
