import type { SimulatedDevice } from '../device.ts';
import { Meter } from './meter.ts';
import { RelayBoard } from './relay_board.ts';
import { SerialLine } from './serial_line.ts';
import { Supply } from './supply.ts';
import { type BenchKnobs, describeErrors, Wiring } from './wiring.ts';

export const INSTRUMENT_NAMES = ['relayBoard', 'supply', 'meter'] as const;
export type InstrumentName = (typeof INSTRUMENT_NAMES)[number];

/**
 * A calibration bench wired to one simulated qm4200: the relay board, the power supply and the multimeter,
 * each on a serial line of its own (a pseudo-terminal the program opens as a port).
 */
export class Bench {
  readonly wiring: Wiring;
  readonly meter: Meter;
  readonly supply: Supply;
  readonly relayBoard: RelayBoard;
  /** The instruments pulled from their lines (their ports hang up until plugged in again). */
  private readonly pulled = new Set<InstrumentName>();

  private constructor(device: SimulatedDevice) {
    this.wiring = new Wiring(device);
    this.meter = new Meter(this.wiring);
    this.supply = new Supply(this.wiring);
    this.relayBoard = new RelayBoard(this.wiring);
  }

  static async attach(device: SimulatedDevice): Promise<Bench> {
    const bench = new Bench(device);
    for (const name of INSTRUMENT_NAMES) await bench.openLine(name);
    device.bench = bench;
    return bench;
  }

  private instrument(name: InstrumentName): RelayBoard | Supply | Meter {
    return this[name];
  }

  /** Pulls the instrument's cable: its line ends, so the port the program holds fails every read and
   * write from now on. */
  pull(name: InstrumentName): void {
    this.instrument(name).line.close();
    this.pulled.add(name);
  }

  /** Plugs the instrument in on a new line (a new terminal path, as a cable plugged in again gives). */
  async plug(name: InstrumentName): Promise<Record<InstrumentName, string>> {
    await this.openLine(name);
    this.pulled.delete(name);
    return this.ports();
  }

  private async openLine(name: InstrumentName): Promise<void> {
    const instrument = this.instrument(name);
    instrument.line = await SerialLine.open((bytes) => instrument.receive(bytes));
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
      pulled: [...this.pulled],
      knobs: w.knobs,
      errors: describeErrors(w.errors),
      jig: { closed: [...w.closed].sort((a, b) => a - b) },
      supply: { ...w.supply, requests: this.supply.requests },
      meter: {
        function: w.meterFunction,
        display: this.meter.display,
        lines: this.meter.lines.length,
        pacingFaults: this.meter.pacingFaults,
        lateRepliesSent: this.meter.lateRepliesSent
      },
      relayBoard: { lines: this.relayBoard.lines.length }
    };
  }

  close(): void {
    for (const name of INSTRUMENT_NAMES) {
      if (!this.pulled.has(name)) this.instrument(name).line.close();
    }
  }
}
