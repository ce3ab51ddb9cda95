// Finds and connects the three bench instruments at the start of a run. The supply and the multimeter
// both sit behind USB-serial adapters whose names say nothing of what is attached: only a connect
// command that succeeds tells which is where.
import {
  Bk2831eInstrument,
  Hm310pInstrument,
  listSerialPorts,
  probePorts,
  RelayBoardInstrument,
  type Multimeter,
  type PowerSupply,
  type ProbeResult,
  type RelayBoard
} from './instruments';
import type { PhaseReporter } from './types';

export interface DetectedInstruments {
  dmm: Multimeter;
  psu: PowerSupply;
  board: RelayBoard;
}

const BOARD_PORTS = '/dev/ttyACM';
const USB_SERIAL_PORTS = '/dev/ttyUSB';

async function probe<T>(prefix: string, create: (path: string) => Promise<T>, skip?: string): Promise<ProbeResult<T>> {
  const ports = await listSerialPorts(prefix);
  return probePorts(
    ports.filter((port) => port !== skip),
    create
  );
}

/** Disconnects an instrument found before a later step failed. A failure here only costs a warning: the
 * step's own error is the one the run reports. */
async function release(
  reporter: PhaseReporter,
  instrument: { disconnect(): Promise<void> },
  warning: string
): Promise<void> {
  try {
    await instrument.disconnect();
  } catch {
    reporter.log('warn', warning);
  }
}

/**
 * Reports into the "Setup" phase. A failed step disconnects what the earlier steps found, so a run that
 * cannot start leaves no port held. The device is not needed to find the bench; the parameter keeps the
 * run's call uniform.
 */
export async function detectInstruments(_device: unknown, reporter: PhaseReporter): Promise<DetectedInstruments> {
  const announce = (text: string) => {
    reporter.message(text);
    reporter.log('info', text);
  };

  announce('Detecting relay board...');
  let board: RelayBoard;
  try {
    board = (await probe(BOARD_PORTS, RelayBoardInstrument.create)).device;
  } catch (error) {
    reporter.log('error', 'Relay board not found');
    throw error;
  }
  reporter.log('info', 'Relay board connected');

  announce('Detecting HM310P power supply...');
  let psu: PowerSupply;
  let psuPort: string;
  try {
    ({ device: psu, portPath: psuPort } = await probe(USB_SERIAL_PORTS, Hm310pInstrument.create));
  } catch (error) {
    reporter.log('error', 'HM310P power supply not found');
    reporter.log('warn', 'Disconnecting relay board after HM310P probe failure');
    await release(reporter, board, 'Failed to disconnect relay board during HM310P probe cleanup');
    throw error;
  }
  reporter.log('info', 'HM310P power supply connected');

  announce('Detecting BK Precision 2831E multimeter...');
  let dmm: Multimeter;
  try {
    // Not on the supply's port: the multimeter's probe would write to the connected supply.
    dmm = (await probe(USB_SERIAL_PORTS, Bk2831eInstrument.create, psuPort)).device;
  } catch (error) {
    reporter.log('error', 'BK2831E multimeter not found');
    reporter.log('warn', 'Disconnecting relay board and PSU after BK2831E probe failure');
    await release(reporter, board, 'Failed to disconnect relay board during BK2831E probe cleanup');
    await release(reporter, psu, 'Failed to disconnect PSU during BK2831E probe cleanup');
    throw error;
  }
  reporter.log('info', 'BK2831E multimeter connected');
  reporter.log('info', 'All instruments connected');
  return { dmm, psu, board };
}
