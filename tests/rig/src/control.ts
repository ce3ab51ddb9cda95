import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import type { BusKind } from './com.ts';
import type { SimulatedDevice } from './device.ts';
import { type InstrumentName, INSTRUMENT_NAMES } from './bench/bench.ts';
import type { Identity } from './identity.ts';
import type { Knobs, Rule } from './knobs.ts';

/**
 * The test-side control API of one simulated device, on a port of its own (never on the device's port, so
 * that a client under test cannot reach it by accident). JSON in, JSON out.
 */
export class ControlServer {
  private readonly server: Server;
  port = 0;

  constructor(
    private readonly device: SimulatedDevice,
    private readonly host: string,
    private readonly wantedPort: number
  ) {
    this.server = createServer(async (req, res) => {
      const url = new URL(req.url ?? '/', 'http://control');
      const chunks: Buffer[] = [];
      for await (const chunk of req) chunks.push(chunk as Buffer);
      const text = Buffer.concat(chunks).toString('utf8');
      let status = 200;
      let answer: unknown;
      try {
        const body = text ? (JSON.parse(text) as Record<string, unknown>) : {};
        answer = await this.route(req.method ?? 'GET', url.pathname, body, url.searchParams);
        if (answer === NOT_FOUND) {
          status = 404;
          answer = { error: `no control resource ${req.method} ${url.pathname}` };
        }
      } catch (error) {
        status = 400;
        answer = { error: String(error) };
      }
      const out = JSON.stringify(answer ?? { ok: true });
      // One connection per control call: a kept-alive socket that the server times out while the test is
      // busy would fail the test's next call.
      res
        .writeHead(status, {
          'content-type': 'application/json',
          'content-length': Buffer.byteLength(out),
          connection: 'close'
        })
        .end(out);
    });
  }

  start(): Promise<void> {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(this.wantedPort, this.host, () => {
        this.port = (this.server.address() as AddressInfo).port;
        resolve();
      });
    });
  }

  stop(): Promise<void> {
    return new Promise((resolve) => {
      this.server.close(() => resolve());
      this.server.closeAllConnections();
    });
  }

  private async route(
    method: string,
    path: string,
    body: Record<string, unknown>,
    query: URLSearchParams
  ): Promise<unknown> {
    const d = this.device;
    const key = `${method} ${path}`;
    switch (key) {
      case 'GET /control/state':
        return this.state();
      case 'POST /control/reset':
        d.resetState();
        if (!d.up) await d.comeUp();
        return this.state();
      case 'PATCH /control/knobs': {
        const { rules, ...rest } = body as Partial<Knobs>;
        Object.assign(d.knobs, rest);
        if (rules) d.knobs.rules = rules;
        return d.knobs;
      }
      case 'PATCH /control/identity':
        Object.assign(d.identity, body as Partial<Identity>);
        return d.identity;
      case 'POST /control/rules':
        d.knobs.rules.push(body as unknown as Rule);
        return d.knobs.rules;
      case 'DELETE /control/rules':
        d.knobs.rules = [];
        return d.knobs.rules;
      case 'GET /control/rules/held':
        return d.heldRequests();
      case 'POST /control/rules/release':
        return { released: d.releaseHeld(typeof body.path === 'string' ? body.path : undefined) };
      case 'GET /control/requests': {
        const since = Number(query.get('since') ?? 0);
        return d.log.list().filter((r) => r.seq > since);
      }
      case 'DELETE /control/requests':
        d.log.clear();
        return { ok: true };
      case 'POST /control/events':
        d.events.emit(String(body.type), body.data);
        return { ok: true };
      case 'POST /control/events/raw':
        if (typeof body.base64 === 'string') d.events.sendRaw(Buffer.from(body.base64, 'base64'));
        else d.events.sendRaw(String(body.text));
        return { ok: true };
      case 'POST /control/events/disconnect':
        d.events.disconnectAll();
        return { ok: true };
      // Floods: each runs from its POST until its DELETE (or the client closes), whatever the test's pace.
      case 'POST /control/events/flood': {
        const perSecond = Number(body.perSecond ?? 1000);
        const type = String(body.type ?? 'hmi.text');
        const data = (body.data ?? (type === 'hmi.text' ? { text: 'flood' } : undefined)) as
          Record<string, unknown> | undefined;
        // `countField` names a member of `data` that carries the event's running number.
        const field = body.countField === undefined ? undefined : String(body.countField);
        d.events.startFlood(perSecond, (n) => ({ type, data: field && data ? { ...data, [field]: String(n) } : data }));
        return d.events.flood;
      }
      case 'DELETE /control/events/flood':
        d.events.stopFlood();
        return d.events.flood;
      case 'POST /control/events/huge':
        d.events.sendHuge(Number(body.chars ?? 100 * 1024 * 1024));
        return d.events.flood;
      case 'POST /control/events/grow':
        return { started: d.events.startGrowing() };
      case 'DELETE /control/events/grow':
        d.events.stopGrowing();
        return d.events.flood;
      case 'POST /control/session/revoke':
        d.sessions.revoke();
        return d.sessions.state;
      case 'POST /control/session/hold':
        d.sessions.open(
          (body.kind as 'remote' | 'project') ?? 'project',
          body.label as string | undefined,
          body.project as string | undefined
        );
        return d.sessions.state;
      case 'POST /control/reboot':
        d.scriptReboot();
        return { ok: true };
      case 'POST /control/down':
        await d.down();
        return { ok: true };
      case 'POST /control/up':
        await d.comeUp();
        return { ok: true };
      case 'GET /control/bench':
        return d.bench ? d.bench.state() : NOT_FOUND;
      case 'PATCH /control/bench/knobs':
        return d.bench ? d.bench.setKnobs(body) : NOT_FOUND;
      case 'POST /control/bench/pull':
      case 'POST /control/bench/plug': {
        const name = (body as { instrument?: InstrumentName }).instrument;
        if (!d.bench || !name || !INSTRUMENT_NAMES.includes(name)) return NOT_FOUND;
        if (key.endsWith('pull')) {
          d.bench.pull(name);
          return d.bench.ports();
        }
        return d.bench.plug(name);
      }
      case 'POST /control/knob':
        d.hmi.knobInput(body as { rotation_delta?: number; button_pressed?: boolean; button_held?: boolean });
        return { ok: true };
    }
    let match = /^\/control\/gpio\/(\d+)$/.exec(path);
    if (method === 'POST' && match) {
      d.gpio.applyInput(Number(match[1]), Number(body.volts));
      return { ok: true };
    }
    // A project writes `count` lines "<prefix><n>" at once, n from 0, as a chatty container would.
    match = /^\/control\/projects\/([^/]+)\/logs$/.exec(path);
    if (method === 'POST' && match) {
      const runtime = d.projects.get(match[1]!, path);
      const count = Number(body.count ?? 1);
      const prefix = String(body.prefix ?? 'line ');
      for (let n = 0; n < count; n++) d.projects.append(runtime, { stream: 'stdout', line: `${prefix}${n}` });
      return { ok: true };
    }
    // A line that does not end, on the project's open log streams, until DELETE or the reader closes.
    match = /^\/control\/projects\/([^/]+)\/logs\/endless$/.exec(path);
    if ((method === 'POST' || method === 'DELETE') && match) {
      const runtime = d.projects.get(match[1]!, path);
      if (method === 'DELETE') {
        d.projects.endEndlessLine(runtime);
        return d.projects.streamState()[match[1]!];
      }
      return { started: d.projects.startEndlessLine(runtime, Number(body.chunkChars ?? 64 * 1024)) };
    }
    match = /^\/control\/com\/(can|rs232|rs485|uart)\/(\d+)\/rx$/.exec(path);
    if (method === 'POST' && match) {
      d.com.receive(match[1] as BusKind, Number(match[2]), body.data as unknown[]);
      return { ok: true };
    }
    return NOT_FOUND;
  }

  private state(): unknown {
    const d = this.device;
    return {
      up: d.up,
      host: d.host,
      port: d.port,
      identity: d.identity,
      knobs: d.knobs,
      session: d.sessions.state,
      events: {
        attempts: d.events.attempts,
        opened: d.events.opened,
        clients: d.events.clients,
        lastClose: d.events.lastClose,
        flood: { ...d.events.flood, growing: d.events.growingMessages }
      },
      projects: d.projects.list(),
      logStreams: d.projects.streamState(),
      update: { bundle: d.update.bundle, status: d.update.status },
      calibration: { document: d.management.calibration, state: d.management.calibrationState },
      gpio: d.gpio.pins.map((pin) => ({ config: pin.config, value: d.gpio.value(pin) })),
      power: { dut: [d.power.dutRecord(0)], usb: d.power.usb.map((_, i) => d.power.usbRecord(i)) },
      relays: d.relays.states,
      hmi: { text: d.hmi.text, colors: d.hmi.colors, progress: d.hmi.progress, sound: d.hmi.lastSound }
    };
  }
}

const NOT_FOUND = Symbol('not found');
