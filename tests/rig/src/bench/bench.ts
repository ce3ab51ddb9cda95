import type { SimulatedDevice } from '../device.ts';
import { Meter } from './meter.ts';
import { RelayBoard } from './relay_board.ts';
import { SerialLine } from './serial_line.ts';
import { Supply } from './supply.ts';
import { type BenchKnobs, describeErrors, Wiring } from './wiring.ts';

export type InstrumentName = 'relayBoard' | 'supply' | 'meter';

/**
 * A calibration bench wired to one simulated qm4200: the relay board, the power supply and the multimeter,
 * each on a serial line of its own (a pseudo-terminal the program opens as a port).
 */
export class Bench {
  readonly wiring: Wiring;
  readonly meter: Meter;
  readonly supply: Supply;
  readonly relayBoard: RelayBoard;
  private readonly lines: SerialLine[] = [];

  private constructor(device: SimulatedDevice) {
    this.wiring = new Wiring(device);
    this.meter = new Meter(this.wiring);
    this.supply = new Supply(this.wiring);
    this.relayBoard = new RelayBoard(this.wiring);
  }

  static async attach(device: SimulatedDevice): Promise<Bench> {
    const bench = new Bench(device);
    for (const instrument of [bench.relayBoard, bench.supply, bench.meter]) {
      instrument.line = await SerialLine.open((bytes) => instrument.receive(bytes));
      bench.lines.push(instrument.line);
    }
    device.bench = bench;
    return bench;
  }

  /** The slave path of each instrument's line. */
  ports(): Record<InstrumentName, string> {
    return { relayBoard: this.relayBoard.line.path, supply: this.supply.line.path, meter: this.meter.line.path };
  }

  setKnobs(change: Partial<BenchKnobs>): BenchKnobs {
    Object.assign(this.wiring.knobs, change);
    return this.wiring.knobs;
  }

  state(): Record<string, unknown> {
    const w = this.wiring;
    return {
      ports: this.ports(),
      knobs: w.knobs,
      errors: describeErrors(w.errors),
      jig: { closed: [...w.closed].sort((a, b) => a - b) },
      supply: { ...w.supply, requests: this.supply.requests },
      meter: {
        function: w.meterFunction,
        display: this.meter.display,
        lines: this.meter.lines.length,
        pacingFaults: this.meter.pacingFaults,
        lateRepliesSent: this.meter.lateRepliesSent,
      },
      relayBoard: { lines: this.relayBoard.lines.length },
    };
  }

  close(): void {
    for (const line of this.lines) line.close();
  }
}
