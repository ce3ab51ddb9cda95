// Records of the device's bus, pin, front-panel, power and relay resources; they are also the payloads
// of the matching events.
import { z } from 'zod';

const byte = z.number().int().min(0).max(255);

/** Code units above 127 are sent as "?" (63): the device's serial data is 7-bit text or bytes. */
export const SerialData = z.union([
  z
    .string()
    .max(65536)
    .transform((text) =>
      Array.from({ length: text.length }, (_, i) => {
        const code = text.charCodeAt(i);
        return code > 127 ? 63 : code;
      })
    ),
  z.array(byte).max(65536)
]);

export const ReceivedBytes = z.array(byte);

export const CanFrame = z.object({
  id: z.number(),
  extended_id: z.boolean().default(false),
  rtr: z.boolean().default(false),
  dlc: z.number().int().min(0).max(8).optional(),
  data: z.array(z.number()).max(8).default([]),
  timeout: z.number().int().min(1).max(5000).optional()
});
export type CanFrame = z.infer<typeof CanFrame>;

const CAN_BAUD_RATES = [
  5000, 10000, 20000, 31250, 33000, 40000, 50000, 80000, 83300, 95000, 100000, 125000, 200000, 250000, 500000, 1000000
] as const;

const stopBits = z.enum(['1', '1.5', '2']);
const parity = z.enum(['none', 'odd', 'even', 'mark', 'space']);
const dataBits = z.number().int().min(7).max(8);
const vcc = z.number().min(1.6).max(5);

export const CanConfig = z.object({
  enabled: z.boolean(),
  baud_rate: z.union(CAN_BAUD_RATES.map((rate) => z.literal(rate))),
  termination_resistors: z.boolean(),
  rx_filter: z.object({ extended_id: z.boolean(), id: z.number(), mask: z.number() })
});
export const Rs232Config = z.object({
  enabled: z.boolean(),
  baud_rate: z.number().min(50).max(1_000_000),
  data_bits: dataBits,
  stop_bits: stopBits,
  parity
});
export const Rs485Config = Rs232Config.extend({
  baud_rate: z.number().min(300).max(20_000_000),
  termination_resistors: z.boolean()
});
export const UartConfig = z.object({
  enabled: z.boolean(),
  baud_rate: z.number().min(300).max(12_000_000),
  vcc,
  data_bits: dataBits,
  stop_bits: stopBits,
  parity
});
export const SpiConfig = z.object({
  enabled: z.boolean(),
  baud_rate: z.number().min(300).max(10_000_000),
  vcc,
  mode: z.number().int().min(0).max(3)
});
export const I2cConfig = z.object({
  enabled: z.boolean(),
  baud_rate: z.union([z.literal(100000), z.literal(400000), z.literal(1000000)]),
  vcc
});
export type CanConfig = z.infer<typeof CanConfig>;
export type Rs232Config = z.infer<typeof Rs232Config>;
export type Rs485Config = z.infer<typeof Rs485Config>;
export type UartConfig = z.infer<typeof UartConfig>;
export type SpiConfig = z.infer<typeof SpiConfig>;
export type I2cConfig = z.infer<typeof I2cConfig>;

/** A CAN write: one frame or several. */
export const CanFrames = z.union([CanFrame, z.array(CanFrame)]);

const i2cFlags = {
  start: z.boolean().optional(),
  stop: z.boolean().optional(),
  nack_last_byte: z.boolean().optional()
};
export const I2cWrite = z.object({ address: z.number(), ...i2cFlags, data: SerialData });
export const I2cRead = z.object({ address: z.number(), ...i2cFlags, length: z.number().int().min(1).max(1024) });
export type I2cWrite = z.input<typeof I2cWrite>;
export type I2cRead = z.input<typeof I2cRead>;

export const UsbPortState = z.object({
  devices: z.array(
    z.object({
      vendor_id: z.number(),
      product_id: z.number(),
      device_class: z.number(),
      device_subclass: z.number(),
      device_protocol: z.number(),
      usb_version: z.string(),
      speed: z.string(),
      manufacturer: z.string().nullable().optional(),
      product: z.string().nullable().optional(),
      serial_number: z.string().nullable().optional(),
      bus: z.number(),
      port: z.number(),
      address: z.number(),
      num_configurations: z.number(),
      interfaces: z.array(
        z.object({
          number: z.number(),
          class: z.number(),
          subclass: z.number(),
          protocol: z.number(),
          num_endpoints: z.number()
        })
      )
    })
  )
});

const threshold = z.number().min(-25).max(25);
const outputLevel = z.number().min(0).max(24);
/** A digital level; a number counts by its truth value. */
const digitalValue = z.union([z.boolean(), z.number().transform((n) => n !== 0)]);

export const AnalogInputConfig = z.object({ mode: z.literal('analog'), direction: z.literal('input') });
export const AnalogOutputConfig = z.object({
  mode: z.literal('analog'),
  direction: z.literal('output'),
  value: outputLevel.optional()
});
export const DigitalInputConfig = z.object({
  mode: z.literal('digital'),
  direction: z.literal('input'),
  vil: threshold,
  vih: threshold
});
export const DigitalOutputConfig = z.object({
  mode: z.literal('digital'),
  direction: z.literal('output'),
  value: digitalValue,
  vol: outputLevel,
  voh: outputLevel,
  vil: threshold,
  vih: threshold
});
export const OpenDrainConfig = z.object({
  mode: z.literal('digital'),
  direction: z.literal('open_drain'),
  value: digitalValue,
  vil: threshold,
  vih: threshold
});
/** What a caller gives for a digital pin; mode and direction are the call's own. */
export const DigitalInputSettings = DigitalInputConfig.omit({ mode: true, direction: true });
/** The input thresholds may be left out: they then follow from the output levels. */
export const DigitalOutputSettings = z.object({
  value: digitalValue,
  vol: outputLevel,
  voh: outputLevel,
  vil: threshold.optional(),
  vih: threshold.optional()
});
export const OpenDrainSettings = OpenDrainConfig.omit({ mode: true, direction: true });
export type DigitalInputSettings = z.input<typeof DigitalInputSettings>;
export type DigitalOutputSettings = z.input<typeof DigitalOutputSettings>;
export type OpenDrainSettings = z.input<typeof OpenDrainSettings>;

export const PinConfig = z.union([
  AnalogInputConfig,
  AnalogOutputConfig,
  DigitalInputConfig,
  DigitalOutputConfig,
  OpenDrainConfig
]);
export type PinConfig = z.infer<typeof PinConfig>;

export const DigitalState = z.object({ value: digitalValue });
export const AnalogState = z.object({ value: z.number().min(-25).max(25) });
/** The answer of a read or write of an analog pin. The range is -25 to 25 V, but a reading is a
 * measurement: at either end an uncalibrated channel reads a little past it (the calibration's ADC sweeps
 * end exactly there), so the answer is not bounded. */
export const AnalogReading = z.object({ value: z.number() });

export const SyncRequest = z.object({
  action: z.enum(['hold', 'release'], { error: 'Invalid sync action' })
});
export const SyncState = z.object({ hold_state: z.enum(['held', 'released']) });

const colour = z
  .string()
  .length(7)
  .regex(/^#[0-9A-Fa-f]{6}$/);
export const ScreenText = z.object({ text: z.string().max(1024) });
export const ScreenColors = z.object({
  text: colour.optional(),
  progress: colour.optional(),
  background: colour.optional()
});
export const ScreenProgress = z.object({ progress: z.number().min(0).max(100) });
export const Sound = z.object({
  sound_id: z.enum(['success', 'warning', 'failure', 'notification_1', 'notification_2', 'imperial_march']),
  volume: z.number().min(0).max(100)
});
export const KnobEvent = z.object({
  button_pressed: z.boolean(),
  button_held: z.boolean(),
  rotation_delta: z.number()
});
export type ScreenColors = z.infer<typeof ScreenColors>;
export type ScreenProgress = z.infer<typeof ScreenProgress>;
export type Sound = z.infer<typeof Sound>;
export type KnobEvent = z.infer<typeof KnobEvent>;

const supplyVolts = z.number().min(-25).max(25);
export const DutSupply = z.object({
  enabled: z.boolean(),
  target_voltage: supplyVolts,
  voltage: supplyVolts,
  current: z.number()
});
export const DutSupplyChange = z.object({ enabled: z.boolean().optional(), target_voltage: supplyVolts.optional() });
export const UsbPortPower = z.object({ enabled: z.boolean(), current: z.number(), voltage: z.number() });
export const UsbPortPowerChange = z.object({ enabled: z.boolean() });
export const RelayCurrent = z.object({ current: z.number() });
export type DutSupply = z.infer<typeof DutSupply>;
export type DutSupplyChange = z.infer<typeof DutSupplyChange>;
export type UsbPortPower = z.infer<typeof UsbPortPower>;
export type UsbPortPowerChange = z.infer<typeof UsbPortPowerChange>;
export type RelayCurrent = z.infer<typeof RelayCurrent>;

export const RelayState = z.enum(['open', 'closed']);
export const RelayStateRecord = z.object({ state: RelayState });
export const RelayStates = z.array(RelayState);
export type RelayState = z.infer<typeof RelayState>;

/** Serial data as callers give it: text or byte values. Answers always arrive as byte values. */
export type SerialDataInput = z.input<typeof SerialData>;
export type UsbPortState = z.infer<typeof UsbPortState>;
export type AnalogInputConfig = z.infer<typeof AnalogInputConfig>;
export type AnalogOutputConfig = z.infer<typeof AnalogOutputConfig>;
export type DigitalInputConfig = z.infer<typeof DigitalInputConfig>;
export type DigitalOutputConfig = z.infer<typeof DigitalOutputConfig>;
export type OpenDrainConfig = z.infer<typeof OpenDrainConfig>;
export type SyncRequest = z.infer<typeof SyncRequest>;
export type SyncState = z.infer<typeof SyncState>;
