// The calibration document (version 1) that is saved as a file and sent to the device. Every record is
// rebuilt member by member rather than copied: the results gain members as a run goes (relay 0's
// calibration is attached last) and lack the phases that did not run, while every file should hold the
// same members in the same order.
import type {
  CalibrationPoint,
  CalibrationResults,
  ChannelResult,
  DutPsuResult,
  RelayResult,
  SweepResult,
  UsbResult
} from './types';

export const TOOL_VERSION = '0.1.0';
const DUT_LOAD_OHMS = 10;

/** What the document takes from the device's information record. */
export interface DocumentDeviceInfo {
  serial_number: string;
  firmware_version: string;
}

export interface CalibrationDocumentV1 {
  schema_version: 1;
  tool_version: string;
  device_id: string;
  timestamp: string;
  firmware_version: string;
  dac: ChannelResult[];
  adc_positive: ChannelResult[];
  adc_negative: ChannelResult[];
  dut_psu: DutPsuResult;
  relays: RelayResult[];
  usb: UsbResult[];
}

function point(p: CalibrationPoint): CalibrationPoint {
  const out: CalibrationPoint = { set: p.set, measured: p.measured };
  if (p.reading !== undefined) out.reading = p.reading;
  return out;
}

function sweep(s: SweepResult): SweepResult {
  return { points: s.points.map(point), max_error: s.max_error, avg_error: s.avg_error };
}

function channel(c: ChannelResult): ChannelResult {
  return { channel: c.channel, points: c.points.map(point), max_error: c.max_error, avg_error: c.avg_error };
}

function relay(r: RelayResult): RelayResult {
  const out: RelayResult = {
    relay: r.relay,
    test_voltage: r.test_voltage,
    closed_current: r.closed_current,
    open_current: r.open_current,
    status: r.status
  };
  if (r.calibration !== undefined) out.calibration = channel(r.calibration);
  return out;
}

function usb(u: UsbResult): UsbResult {
  return { port: u.port, status: u.status, voltage: u.voltage };
}

function dutPsu(d: DutPsuResult | undefined): DutPsuResult {
  if (!d) {
    return {
      voltage: { points: [], max_error: 0, avg_error: 0 },
      current: { load_ohms: DUT_LOAD_OHMS, points: [], max_error: 0, avg_error: 0 }
    };
  }
  return { voltage: sweep(d.voltage), current: { load_ohms: d.current.load_ohms, ...sweep(d.current) } };
}

/** The document for these results and this device, stamped with `now` in UTC. */
export function buildCalibrationDocument(
  results: CalibrationResults,
  device: DocumentDeviceInfo,
  now: Date = new Date()
): CalibrationDocumentV1 {
  return {
    schema_version: 1,
    tool_version: TOOL_VERSION,
    device_id: device.serial_number,
    timestamp: now.toISOString(),
    firmware_version: device.firmware_version,
    dac: (results.dac ?? []).map(channel),
    adc_positive: (results.adc_positive ?? []).map(channel),
    adc_negative: (results.adc_negative ?? []).map(channel),
    dut_psu: dutPsu(results.dut_psu),
    relays: (results.relays ?? []).map(relay),
    usb: (results.usb ?? []).map(usb)
  };
}

/** The file's text: the document indented by two blanks. */
export function calibrationDocumentText(document: CalibrationDocumentV1): string {
  return JSON.stringify(document, null, 2);
}
