// The calibration jig: named relays of the relay board that connect the device under calibration to the
// multimeter, the bench supply and the loads, and the supply wrapper that switches the jig's supply relay
// together with the supply's output.
import type { PowerSupply, RelayBoard, SupplyStatus } from './instruments';

function channelNames(): Record<string, number> {
  const relays: Record<string, number> = {};
  for (let n = 0; n < 16; n++) relays[`DA${n}`] = 2 * n;
  for (let n = 16; n < 32; n++) relays[`DA${n}`] = 2 * (n - 16) + 1;
  for (let n = 0; n < 8; n++) relays[`C${n}`] = 32 + n;
  return relays;
}

/** Relay names of the jig and the relay-board channels they stand for. */
export const JIG_RELAYS: Readonly<Record<string, number>> = Object.freeze({
  ...channelNames(),
  C_COM: 40,
  USB1: 41,
  USB2: 42,
  DUT_PWR: 43,
  CURRENT_CALIBRE: 44,
  LOAD: 45,
  POL_1: 46,
  POL_2: 47,
  VOLTMETER_SELECT: 48,
  PSU_POSITIVE_SWITCH: 49
});

/** The board channel of a jig relay name. */
export function jigRelay(name: string): number {
  const channel = Object.hasOwn(JIG_RELAYS, name) ? JIG_RELAYS[name] : undefined;
  if (channel === undefined) throw new Error(`Unknown relay: ${name}`);
  return channel;
}

export type CurrentCalibre = 'high' | 'low';

export class CalibrationJig {
  /** What the jig last made of the polarity relays; set before the relays move when inverting. */
  private polarityInverted = false;

  constructor(readonly board: RelayBoard) {}

  private close(name: string): Promise<void> {
    return this.board.close(jigRelay(name));
  }

  private open(name: string): Promise<void> {
    return this.board.open(jigRelay(name));
  }

  private set(name: string, closed: boolean): Promise<void> {
    return this.board.set(jigRelay(name), closed);
  }

  /** The polarity counts as normal again only once the board has opened everything: after a failed
   * reset the jig may still be inverted, and discharging must go on assuming so. */
  async safeReset(): Promise<void> {
    await this.board.openAll();
    this.polarityInverted = false;
  }

  isPolarityInverted(): boolean {
    return this.polarityInverted;
  }

  async setPsuPositiveConnected(connected: boolean): Promise<void> {
    await this.set('PSU_POSITIVE_SWITCH', connected);
  }

  // The shared relay makes and breaks the path to the meter, so a channel's own relay only ever switches
  // while that path is open.
  private async channelToVoltmeter(channel: number): Promise<void> {
    await this.close(`DA${channel}`);
    await this.close('VOLTMETER_SELECT');
  }

  private async channelFromVoltmeter(channel: number): Promise<void> {
    await this.open('VOLTMETER_SELECT');
    await this.open(`DA${channel}`);
  }

  routeDacToVoltmeter(channel: number): Promise<void> {
    return this.channelToVoltmeter(channel);
  }

  disconnectDac(channel: number): Promise<void> {
    return this.channelFromVoltmeter(channel);
  }

  routePsuToChannelWithVoltmeter(channel: number): Promise<void> {
    return this.channelToVoltmeter(channel);
  }

  disconnectChannel(channel: number): Promise<void> {
    return this.channelFromVoltmeter(channel);
  }

  /**
   * Inverting marks the jig inverted before any relay moves, so a failure half-way still counts as
   * inverted (the safe assumption for discharging); going back to normal counts only once both moved.
   */
  async setPolarity(inverted: boolean): Promise<void> {
    if (inverted) this.polarityInverted = true;
    await this.set('POL_1', inverted);
    await this.set('POL_2', inverted);
    this.polarityInverted = inverted;
  }

  async routeDutPwrToVoltmeter(): Promise<void> {
    await this.open('VOLTMETER_SELECT');
    await this.open('LOAD');
  }

  async routeDutPwrToCurrent(calibre: CurrentCalibre | string, load: boolean): Promise<void> {
    await this.close('DUT_PWR');
    await this.setCurrentCalibre(calibre);
    await this.setLoad(load);
  }

  async routeDryContactToCurrent(contact: number): Promise<void> {
    await this.close(`C${contact}`);
    await this.close('C_COM');
  }

  async disconnectDryContact(contact: number): Promise<void> {
    await this.open('C_COM');
    await this.open(`C${contact}`);
  }

  async setLoad(connected: boolean): Promise<void> {
    await this.set('LOAD', connected);
  }

  async setCurrentCalibre(calibre: CurrentCalibre | string): Promise<void> {
    await this.set('CURRENT_CALIBRE', calibre === 'high');
  }
}

/** Both steps of switching the supply off failed; `errors` holds the output's error, then the relay's. */
export class SupplyDisableError extends AggregateError {
  constructor(outputError: unknown, relayError: unknown) {
    super([outputError, relayError], 'Failed to disable HM310P output and open relay 49');
    this.name = 'SupplyDisableError';
  }
}

/** The bench supply as seen through the jig: its output only reaches the jig while relay 49 is closed. */
export class JigPsu {
  constructor(
    readonly psu: PowerSupply,
    readonly jig: CalibrationJig
  ) {}

  async setOutput(on: boolean): Promise<void> {
    if (on) {
      await this.jig.setPsuPositiveConnected(true);
      try {
        await this.psu.setOutput(true);
      } catch (error) {
        // The relay must not stay closed over a supply in an unknown state; the output's error is the one that counts.
        await this.jig.setPsuPositiveConnected(false).catch(() => {});
        throw error;
      }
      return;
    }
    const failures: unknown[] = [];
    await this.psu.setOutput(false).catch((error: unknown) => failures.push(error));
    await this.jig.setPsuPositiveConnected(false).catch((error: unknown) => failures.push(error));
    if (failures.length === 2) throw new SupplyDisableError(failures[0], failures[1]);
    if (failures.length === 1) throw failures[0];
  }

  setVoltage(volts: number): Promise<void> {
    return this.psu.setVoltage(volts);
  }

  setCurrent(amps: number): Promise<void> {
    return this.psu.setCurrent(amps);
  }

  setOcp(amps: number): Promise<void> {
    return this.psu.setOcp(amps);
  }

  setOcpEnabled(on: boolean): Promise<void> {
    return this.psu.setOcpEnabled(on);
  }

  getStatus(): Promise<SupplyStatus> {
    return this.psu.getStatus();
  }

  disconnect(): Promise<void> {
    return this.psu.disconnect();
  }
}
