// The rows of the results table: one per result the run produced, in phase order.
import type { CalibrationResults, ChannelResult } from './types';

export interface ResultRow {
  phase: string;
  result: string;
  /** Pass/fail rows with a failure are shown in the destructive style. */
  failed: boolean;
  details: string;
}

function channelRow(phase: string, channels: ChannelResult[]): ResultRow {
  const worst = channels.reduce((max, c) => Math.max(max, c.max_error), 0);
  return { phase, result: `${channels.length} channels`, failed: false, details: `worst error: ${worst.toFixed(4)}V` };
}

function passCount(entries: { status: string }[]): { text: string; failed: boolean } {
  const passed = entries.filter((e) => e.status === 'pass').length;
  return { text: `${passed}/${entries.length}`, failed: passed !== entries.length };
}

export function resultRows(results: CalibrationResults): ResultRow[] {
  const rows: ResultRow[] = [];
  if (results.dac) rows.push(channelRow('DAC', results.dac));
  if (results.adc_positive) rows.push(channelRow('ADC (+)', results.adc_positive));
  if (results.adc_negative) rows.push(channelRow('ADC (-)', results.adc_negative));
  if (results.dut_psu) {
    const { voltage, current } = results.dut_psu;
    rows.push({
      phase: 'DUT PSU',
      result: 'Completed',
      failed: false,
      details: `V: ${voltage.max_error.toFixed(4)}V, I: ${current.max_error.toFixed(4)}A`
    });
  }
  if (results.relays) {
    const count = passCount(results.relays);
    rows.push({ phase: 'Relays', result: count.text, failed: count.failed, details: `${count.text} contacts OK` });
  }
  if (results.usb) {
    const count = passCount(results.usb);
    const details = results.usb.map((u) => `Port ${u.port}: ${u.voltage.toFixed(3)}V`).join(', ');
    rows.push({ phase: 'USB 5V', result: count.text, failed: count.failed, details });
  }
  return rows;
}
