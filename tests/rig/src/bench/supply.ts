import { withCrc, modbusCrc } from './modbus_crc.ts';
import type { SerialLine } from './serial_line.ts';
import type { Wiring } from './wiring.ts';

const SLAVE = 1;
// Decimal places of the register values: bits 8-11 voltage, 4-7 current, 0-3 power.
const DECIMALS = { volts: 2, amps: 3, watts: 3 };
const DECIMAL_POINTS = (DECIMALS.volts << 8) | (DECIMALS.amps << 4) | DECIMALS.watts;
const LIMITS = { volts: 3200, amps: 10100, watts: 310000 };

/** A request the supply took, as it understood it. */
export interface SupplyRequest {
  seq: number;
  hex: string;
  function: number;
  address: number;
  /** The value written (function 0x06) or the count read (0x03). */
  value: number;
}

/**
 * The bench power supply on its serial line: a Modbus RTU slave at address 1 that answers function 0x03
 * (read holding registers) and 0x06 (write single register) on its register map, and records every
 * request it took, so a test can see what the program told it.
 */
export class Supply {
  readonly requests: SupplyRequest[] = [];
  private pending = Buffer.alloc(0);
  private seq = 0;
  line!: SerialLine;

  constructor(private readonly wiring: Wiring) {}

  receive(bytes: Buffer): void {
    this.pending = Buffer.concat([this.pending, bytes]);
    // Both requests are 8 bytes long; bytes that never form one with a good CRC are dropped one by one.
    while (this.pending.length >= 8) {
      const frame = this.pending.subarray(0, 8);
      const crc = frame[6]! | (frame[7]! << 8);
      if (crc !== modbusCrc(frame.subarray(0, 6))) {
        this.pending = this.pending.subarray(1);
        continue;
      }
      this.pending = this.pending.subarray(8);
      if (frame[0] === SLAVE) this.answer(Buffer.from(frame));
    }
  }

  private answer(frame: Buffer): void {
    const fn = frame[1]!;
    const address = frame.readUInt16BE(2);
    const value = frame.readUInt16BE(4);
    this.requests.push({ seq: ++this.seq, hex: frame.toString('hex'), function: fn, address, value });
    if (fn === 0x03) {
      const values: number[] = [];
      for (let a = address; a < address + value; a++) {
        const register = this.read(a);
        if (register === undefined) return this.exception(fn, 2);
        values.push(register);
      }
      const body = [SLAVE, 0x03, values.length * 2];
      for (const v of values) body.push(v >>> 8, v & 0xff);
      this.line.send(withCrc(body));
    } else if (fn === 0x06) {
      if (this.wiring.knobs.supplyTakesNoWrites) return;
      if (!this.write(address, value)) return this.exception(fn, 2);
      // A write is answered by repeating it.
      this.line.send(frame);
    } else {
      this.exception(fn, 1);
    }
  }

  private exception(fn: number, code: number): void {
    this.line.send(withCrc([SLAVE, fn | 0x80, code]));
  }

  private read(address: number): number | undefined {
    const s = this.wiring.supply;
    const status = s.ocpTripped ? 1 << 3 : 0;
    const registers: Record<number, number> = {
      0x0001: s.output ? 1 : 0,
      0x0002: status,
      0x0003: 0,
      0x0004: 0,
      0x0005: DECIMAL_POINTS,
      0x0014: LIMITS.volts,
      0x0015: LIMITS.amps,
      0x0016: LIMITS.watts >>> 16,
      0x0017: LIMITS.watts & 0xffff,
      0x0021: Math.round(s.ocpAmps * 10 ** DECIMALS.amps),
      0x0030: Math.round(s.volts * 10 ** DECIMALS.volts),
      0x0031: Math.round(s.amps * 10 ** DECIMALS.amps),
      0x0043: s.ocpEnabled ? 1 : 0
    };
    return registers[address];
  }

  private write(address: number, value: number): boolean {
    const s = this.wiring.supply;
    switch (address) {
      case 0x0001:
        s.output = value !== 0;
        // Switching the output on again clears a trip.
        if (s.output) s.ocpTripped = false;
        break;
      case 0x0021:
        s.ocpAmps = value / 10 ** DECIMALS.amps;
        break;
      case 0x0030:
        s.volts = value / 10 ** DECIMALS.volts;
        break;
      case 0x0031:
        s.amps = value / 10 ** DECIMALS.amps;
        break;
      case 0x0043:
        s.ocpEnabled = value !== 0;
        break;
      default:
        return false;
    }
    this.wiring.checkOvercurrent();
    return true;
  }
}
