// The bench's instruments on their real pseudo-terminals, spoken to as the program would: lines and
// frames written to the slave, answers read back from it.
import { closeSync, constants, openSync, writeSync } from 'node:fs';
import { ReadStream } from 'node:tty';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { defaultCapabilities } from '../info.ts';
import { eventually, startDevice, type RunningDevice } from '../test-helpers.ts';
import { Bench } from './bench.ts';
import { formatReading } from './meter.ts';
import { JIG } from './jig_physics.ts';

/** The program's side of one line: what it writes, and what comes back, gathered until a condition holds. */
class Port {
  private readonly fd: number;
  private readonly stream: ReadStream;
  received = Buffer.alloc(0);

  constructor(path: string) {
    this.fd = openSync(path, constants.O_RDWR | constants.O_NOCTTY);
    this.stream = new ReadStream(this.fd);
    this.stream.on('data', (chunk) => (this.received = Buffer.concat([this.received, Buffer.from(chunk)])));
  }

  /** Writes `bytes` and resolves with what arrived once `done` holds for it. */
  async exchange(bytes: Buffer | string, done: (received: Buffer) => boolean): Promise<Buffer> {
    this.received = Buffer.alloc(0);
    writeSync(this.fd, Buffer.from(bytes));
    await eventually(() => done(this.received));
    return this.received;
  }

  close(): void {
    this.stream.destroy();
    try {
      closeSync(this.fd);
    } catch {
      // the stream closed it
    }
  }
}

const lines = (n: number) => (b: Buffer) => b.toString('latin1').split('\n').length > n;

let rig: RunningDevice;
let bench: Bench;
// One port open at a time: two readers on one line would share its bytes.
let open: Port | undefined;
const port = (path: string) => {
  open?.close();
  open = new Port(path);
  return open;
};

beforeAll(async () => {
  const capabilities = defaultCapabilities();
  rig = await startDevice({ capabilities: { ...capabilities, io: { ...capabilities.io, count: 32 } } });
  bench = await Bench.attach(rig.device);
});
afterAll(async () => {
  open?.close();
  bench?.close();
  await rig?.stop();
});

describe('relay board', () => {
  it.each([
    ['id', 'QM4200-RELAY-CONTROLLER v1.2'],
    ['r7 1', 'OK'],
    ['r50 1', 'ERR'],
    ['hello', 'ERR']
  ])('echoes %j and answers %j', async (command, answer) => {
    const board = port(bench.ports().relayBoard);
    expect((await board.exchange(`${command}\n`, lines(2))).toString()).toBe(`${command}\r\n${answer}\r\n`);
  });

  it('switches the jig', async () => {
    bench.wiring.closed.delete(7);
    const board = port(bench.ports().relayBoard);
    expect((await board.exchange('r7 1\n', lines(2))).toString()).toBe('r7 1\r\nOK\r\n');
    expect(bench.wiring.closed.has(7)).toBe(true);
  });
});

describe('power supply', () => {
  const hex = (b: Buffer) => b.toString('hex');
  const frame = (text: string) => Buffer.from(text.replace(/ /g, ''), 'hex');
  it.each([
    // The two reads at connection: decimals (V 2, A 3, W 3), then the limits 32 V, 10.1 A, 310 W.
    ['01 03 00 03 00 03 F5 CB', '010306000000000233', 11],
    ['01 03 00 14 00 04 04 0D', '0103080c8027740004baf0', 13],
    // 1.5 A to the current set-point is answered by its echo.
    ['01 06 00 31 05 DC DA CC', '0106003105dcdacc', 8]
  ])('answers %s', async (request, start, length) => {
    const supply = port(bench.ports().supply);
    const reply = await supply.exchange(frame(request), (b) => b.length >= length);
    expect(hex(reply).startsWith(start)).toBe(true);
    expect(reply.length).toBe(length);
  });

  it('records what it took and reads its output back', async () => {
    const supply = port(bench.ports().supply);
    await supply.exchange(frame('01 06 00 01 00 01 19 CA'), (b) => b.length >= 8);
    expect(bench.wiring.supply.output).toBe(true);
    expect(bench.wiring.supply.amps).toBe(1.5);
    expect(bench.supply.requests.at(-1)).toMatchObject({ function: 6, address: 1, value: 1 });
    // An unknown register is refused with exception code 2.
    const refused = await supply.exchange(frame('01 03 00 99 00 01 54 25'), (b) => b.length >= 5);
    expect(hex(refused).slice(0, 6)).toBe('018302');
  });

  it('hears but neither takes nor answers a write while it takes no writes, and still answers reads', async () => {
    const supply = port(bench.ports().supply);
    await supply.exchange(frame('01 06 00 01 00 01 19 CA'), (b) => b.length >= 8);
    bench.setKnobs({ supplyTakesNoWrites: true });
    try {
      const before = bench.supply.requests.length;
      // The read after the write answers alone: the write got nothing back.
      const reply = await supply.exchange(
        Buffer.concat([frame('01 06 00 01 00 00 D8 0A'), frame('01 03 00 01 00 01 D5 CA')]),
        (b) => b.length >= 7
      );
      expect(hex(reply)).toBe('01030200017984');
      expect(bench.supply.requests.slice(before).map((r) => [r.function, r.address, r.value])).toEqual([
        [6, 1, 0],
        [3, 1, 1]
      ]);
      expect(bench.wiring.supply.output).toBe(true);
    } finally {
      bench.setKnobs({ supplyTakesNoWrites: false });
    }
  });
});

describe('multimeter', () => {
  it('formats readings as the meter does', () => {
    expect([formatReading(0.0012345), formatReading(-12.5), formatReading(0)]).toEqual([
      '+1.23450E-03',
      '-1.25000E+01',
      '+0.00000E+00'
    ]);
  });

  it('identifies itself and reads a DAC routed to it', async () => {
    const meter = port(bench.ports().meter);
    expect((await meter.exchange('*IDN?\n', lines(2))).toString()).toBe(
      '*IDN?\r\nBK PRECISION,2831E,123A15205,V1.4\r\n'
    );
    rig.device.gpio.pins[5]!.config = { mode: 'analog', direction: 'output', value: 10 };
    bench.wiring.closed.clear();
    bench.wiring.closed.add(JIG.analog(5)).add(JIG.VOLTMETER_SELECT);
    const expected = 10 * (1 + bench.wiring.errors.dacGain(5)) + bench.wiring.errors.dacOffset;
    expect((await meter.exchange(':FETC?\n', lines(2))).toString()).toBe(`:FETC?\r\n${formatReading(expected)}\r\n`);
  });

  it('sends a late reply when the next line comes, and records lines that come too soon after a setting', async () => {
    const meter = port(bench.ports().meter);
    bench.setKnobs({ lateMeterReplies: 1 });
    const echoOnly = await meter.exchange(':FETC?\n', lines(1));
    const late = await meter.exchange(':FUNC?\n', lines(3));
    expect(echoOnly.toString()).toBe(':FETC?\r\n');
    expect(late.toString()).toMatch(/^\+1\.\d{5}E\+01\r\n:FUNC\?\r\n"VOLT:DC"\r\n$/);
    expect(bench.meter.lateRepliesSent).toBe(1);
    await meter.exchange(':FUNC CURR:DC\n', lines(1));
    await meter.exchange(':FUNC?\n', lines(2));
    expect(bench.wiring.meterFunction).toBe('CURR:DC');
    expect(bench.meter.pacingFaults.map((f) => f.line)).toEqual([':FUNC?']);
  });
});

describe('a pulled cable', () => {
  it('hangs up the port the program holds, and a new line works once plugged in again', async () => {
    const before = bench.ports().supply;
    const held = openSync(before, constants.O_RDWR | constants.O_NOCTTY | constants.O_NONBLOCK);
    try {
      bench.pull('supply');
      // The line's far end is gone: the held port fails (EIO) once the helper has let go of it.
      let failed: unknown;
      while (!failed) {
        try {
          writeSync(held, Buffer.from('01 06', 'hex'));
          await new Promise((resolve) => setTimeout(resolve, 5));
        } catch (error) {
          failed = error;
        }
      }
      expect((failed as NodeJS.ErrnoException).code).toBe('EIO');
    } finally {
      closeSync(held);
    }
    const after = (await bench.plug('supply')).supply;
    const supply = port(after);
    const reply = await supply.exchange(Buffer.from('010300030003F5CB', 'hex'), (b) => b.length >= 11);
    expect(reply.toString('hex').startsWith('010306')).toBe(true);
  });
});
