// Thin wrappers over the native instrument commands. A wrapper holds no connection of its own: the
// connection lives in the instrument's native slot, and a wrapper only stands for one that connected.
// Every call resolves with the command's result or rejects with its error text unchanged.
import { invoke } from '$lib/ipc';

/** The names of the serial ports that begin with `prefix`, in the native side's order. */
export async function listSerialPorts(prefix: string): Promise<string[]> {
  return invoke<string[]>('list_serial_ports', { prefix });
}

/** What the calibration asks of the multimeter; `Bk2831eInstrument` is the real one. */
export interface Multimeter {
  /** The reading; null when the instrument gave a value that is not finite. */
  fetch(): Promise<number | null>;
  set_function(name: string): Promise<void>;
  voltage_dc: { set_auto_range(on: boolean): Promise<void>; set_nplc(value: string | number): Promise<void> };
  current_dc: {
    set_auto_range(on: boolean): Promise<void>;
    set_range(range: number): Promise<void>;
    set_nplc(value: string | number): Promise<void>;
  };
  display: { set_enabled(on: boolean): Promise<void> };
  disconnect(): Promise<void>;
}

/** The supply's protection flags. */
export interface SupplyStatus {
  lock: boolean;
  beep: boolean;
  ovp: boolean;
  ocp: boolean;
  opp: boolean;
}

/** What the calibration asks of the bench supply; `Hm310pInstrument` is the real one. */
export interface PowerSupply {
  setVoltage(volts: number): Promise<void>;
  setCurrent(amps: number): Promise<void>;
  setOcp(amps: number): Promise<void>;
  setOcpEnabled(on: boolean): Promise<void>;
  setOutput(on: boolean): Promise<void>;
  getStatus(): Promise<SupplyStatus>;
  disconnect(): Promise<void>;
}

/** What the jig asks of the relay board; `RelayBoardInstrument` is the real one. */
export interface RelayBoard {
  open(relay: number): Promise<void>;
  close(relay: number): Promise<void>;
  set(relay: number, closed: boolean): Promise<void>;
  openAll(): Promise<void>;
  disconnect(): Promise<void>;
}

async function run(command: string, args?: Record<string, unknown>): Promise<void> {
  await invoke<null>(command, args);
}

export class Bk2831eInstrument implements Multimeter {
  private constructor() {}

  /** Connects the multimeter on `path`; resolves to a wrapper only when the connection succeeded. */
  static async create(path: string): Promise<Bk2831eInstrument> {
    await run('connect_bk2831e', { path });
    return new Bk2831eInstrument();
  }

  fetch(): Promise<number | null> {
    return invoke<number | null>('bk2831e_fetch');
  }

  set_function(name: string): Promise<void> {
    return run('bk2831e_set_function', { function: name });
  }

  // The native side parses NPLC values from text, so keywords such as "DEFault" pass as they are.
  readonly voltage_dc = {
    set_auto_range: (on: boolean) => run('bk2831e_voltage_dc_set_auto_range', { enabled: on }),
    set_nplc: (value: string | number) => run('bk2831e_voltage_dc_set_nplc', { value: String(value) })
  };

  readonly current_dc = {
    set_auto_range: (on: boolean) => run('bk2831e_current_dc_set_auto_range', { enabled: on }),
    set_range: (range: number) => run('bk2831e_current_dc_set_range', { range }),
    set_nplc: (value: string | number) => run('bk2831e_current_dc_set_nplc', { value: String(value) })
  };

  readonly display = {
    set_enabled: (on: boolean) => run('bk2831e_display_set_enabled', { enabled: on })
  };

  disconnect(): Promise<void> {
    return run('disconnect_bk2831e');
  }
}

export class Hm310pInstrument implements PowerSupply {
  private constructor() {}

  /** Connects the supply on `path`; resolves to a wrapper only when the connection succeeded. */
  static async create(path: string): Promise<Hm310pInstrument> {
    await run('connect_hm310p', { path });
    return new Hm310pInstrument();
  }

  setVoltage(volts: number): Promise<void> {
    return run('hm310p_set_voltage', { volts });
  }

  setCurrent(amps: number): Promise<void> {
    return run('hm310p_set_current', { amps });
  }

  setOcp(amps: number): Promise<void> {
    return run('hm310p_set_ocp', { amps });
  }

  setOcpEnabled(on: boolean): Promise<void> {
    return run('hm310p_set_ocp_enabled', { enabled: on });
  }

  setOutput(on: boolean): Promise<void> {
    return run('hm310p_set_output', { on });
  }

  getStatus(): Promise<SupplyStatus> {
    return invoke<SupplyStatus>('hm310p_get_status');
  }

  disconnect(): Promise<void> {
    return run('disconnect_hm310p');
  }
}

export class RelayBoardInstrument implements RelayBoard {
  private constructor() {}

  /** Connects the relay board on `path`; resolves to a wrapper only when the connection succeeded. */
  static async create(path: string): Promise<RelayBoardInstrument> {
    await run('connect_relay_board', { path });
    return new RelayBoardInstrument();
  }

  open(relay: number): Promise<void> {
    return run('relay_board_open', { relay });
  }

  close(relay: number): Promise<void> {
    return run('relay_board_close', { relay });
  }

  set(relay: number, closed: boolean): Promise<void> {
    return run('relay_board_set', { relay, closed });
  }

  openAll(): Promise<void> {
    return run('relay_board_open_all');
  }

  disconnect(): Promise<void> {
    return run('disconnect_relay_board');
  }
}

export interface ProbeResult<T> {
  device: T;
  portPath: string;
}

/**
 * Tries `create` on each port in order and resolves to the first that connects; failures of single
 * ports are expected (another instrument, or nothing, answers there) and are not reported.
 */
export async function probePorts<T>(
  ports: readonly string[],
  create: (path: string) => Promise<T>
): Promise<ProbeResult<T>> {
  for (const portPath of ports) {
    try {
      return { device: await create(portPath), portPath };
    } catch {
      // the next port may hold it
    }
  }
  throw new Error(`No device responded. Scanned: ${ports.join(', ')}`);
}
