// The device's event types and the record each one's payload must match.
import { z } from 'zod';
import * as io from './ioSchemas';
import { CalibrationDocument, CalibrationState, DeviceDatetime, SessionState, UpdateStatus } from './managementSchemas';

export const ProjectChangeEvent = z.discriminatedUnion('change', [
  z.object({
    change: z.literal('state_changed'),
    id: z.string(),
    state: z.enum(['created', 'started', 'stopped', 'removed', 'error'])
  }),
  z.object({ change: z.literal('renamed'), id: z.string(), name: z.string() }),
  z.object({ change: z.literal('default_changed'), id: z.string(), is_default: z.boolean() })
]);

export const EVENT_PAYLOADS = {
  'com.can_config': io.CanConfig,
  'com.rs232_config': io.Rs232Config,
  'com.rs485_config': io.Rs485Config,
  'com.spi_config': io.SpiConfig,
  'com.i2c_config': io.I2cConfig,
  'com.uart_config': io.UartConfig,
  'com.can_rx': z.array(io.CanFrame),
  'com.uart_rx': io.ReceivedBytes,
  'com.rs232_rx': io.ReceivedBytes,
  'com.rs485_rx': io.ReceivedBytes,
  // The frame does not say which pin kind it comes from: a level stays a boolean and a voltage a number
  // (matching numbers as digital levels would turn every analog reading into true or false).
  'gpio.state': z.union([z.object({ value: z.boolean() }), io.AnalogState]),
  'gpio.config': io.PinConfig,
  'gpio.sync': io.SyncState,
  'hmi.text': io.ScreenText,
  'hmi.colors': io.ScreenColors,
  'hmi.progress': io.ScreenProgress.optional(),
  'hmi.play': io.Sound,
  'hmi.knob': io.KnobEvent,
  'management.datetime': DeviceDatetime,
  'management.calibration': CalibrationDocument,
  'management.calibration_state': CalibrationState,
  'management.project': ProjectChangeEvent,
  'management.update_status': UpdateStatus,
  'power.dut': io.DutSupply,
  'power.usb': io.UsbPortPower,
  'relays.state': io.RelayStateRecord,
  'relays.states': io.RelayStates,
  'session.state': SessionState
} as const;

export const DATALESS_EVENTS = [
  'com.reset',
  'gpio.reset',
  'hmi.clear',
  'hmi.reset',
  'power.reset',
  'relays.reset'
] as const;

export type PayloadEventType = keyof typeof EVENT_PAYLOADS;
export type DatalessEventType = (typeof DATALESS_EVENTS)[number];
export type KnownEventType = PayloadEventType | DatalessEventType;

/** An event as listeners receive it. */
export interface DeviceEvent<D = unknown> {
  type: string;
  id?: number;
  ts: number;
  data?: D;
}

export type EventOf<T extends string> = T extends PayloadEventType
  ? DeviceEvent<z.output<(typeof EVENT_PAYLOADS)[T]>> & { type: T }
  : T extends DatalessEventType
    ? DeviceEvent<never> & { type: T }
    : DeviceEvent;

export const Envelope = z.object({
  type: z.string(),
  id: z.number().int().optional(),
  ts: z.number(),
  data: z.unknown().optional()
});

export function hasPayloadRecord(type: string): type is PayloadEventType {
  return Object.hasOwn(EVENT_PAYLOADS, type);
}

export function isDataless(type: string): type is DatalessEventType {
  return (DATALESS_EVENTS as readonly string[]).includes(type);
}
