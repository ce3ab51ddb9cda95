import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo, Socket } from 'node:net';
import type { Duplex } from 'node:stream';
import { ApiError, notFound } from './api-error.ts';
import type { Bench } from './bench/bench.ts';
import { ComState, registerComRoutes } from './com.ts';
import { EventHub } from './events.ts';
import { GpioState, registerGpioRoutes } from './gpio.ts';
import { HmiState, registerHmiRoutes } from './hmi.ts';
import { defaultIdentity, hostnameFor, type Identity } from './identity.ts';
import { type Capabilities, defaultCapabilities, type Usage } from './info.ts';
import { defaultKnobs, type Knobs, takeRule, type Rule } from './knobs.ts';
import { ManagementState, registerManagementRoutes } from './management.ts';
import { PowerState, registerPowerRoutes } from './power.ts';
import { ProjectStore, registerProjectRoutes } from './projects.ts';
import { RelaysState, registerRelayRoutes } from './relays.ts';
import { describeBody, RequestLog, type RequestRecord } from './request-log.ts';
import { type RequestContext, Reply, Router, STREAMED } from './router.ts';
import { checkSession, registerSessionRoutes, SESSION_HEADER, Sessions } from './session.ts';
import { registerUpdateRoutes, UpdateState } from './update.ts';

export interface DeviceOptions {
  /** Address to listen on (default 127.0.0.1). */
  host?: string;
  /** Port to listen on (default 8080; 0 picks a free one, kept across reboots). */
  port?: number;
  identity?: Partial<Identity>;
  knobs?: Partial<Knobs>;
  capabilities?: Capabilities;
  /** Projects present at start; by default one Node.js project. */
  projects?: { name: string; template: 'nodejs' | 'python' }[];
  /** Told when the device is ready, goes away, comes back or changes its identity. */
  onNotice?: (notice: DeviceNotice) => void;
}

export type DeviceNotice =
  | { event: 'ready' | 'up' | 'down'; host: string; port: number; hostname: string; serial_number: string }
  | {
      event: 'identity';
      host: string;
      port: number;
      hostname: string;
      serial_number: string;
      previous_hostname: string;
    };

const CORS_HEADERS: Record<string, string> = {
  'access-control-allow-origin': '*',
  'access-control-allow-methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
  'access-control-allow-headers': 'content-type, x-qm4200-session, x-project-name, x-bundle-filename',
  'access-control-max-age': '600'
};

const IMAGES = { nodejs: 'qm4200/nodejs:20', python: 'qm4200/python:3.12' };

/** One simulated qm4200: its /v0 HTTP API, its /v0/events WebSocket, and the test switches. */
export class SimulatedDevice {
  readonly host: string;
  port: number;
  readonly capabilities: Capabilities;
  readonly events = new EventHub();
  readonly log = new RequestLog();
  identity!: Identity;
  knobs!: Knobs;
  sessions!: Sessions;
  management!: ManagementState;
  projects!: ProjectStore;
  update!: UpdateState;
  com!: ComState;
  gpio!: GpioState;
  hmi!: HmiState;
  power!: PowerState;
  relays!: RelaysState;
  /** The calibration bench wired to this device, when there is one. */
  bench: Bench | undefined;
  up = false;

  private readonly router = new Router();
  private readonly server: Server;
  private readonly sockets = new Set<Socket>();
  private readonly timers = new Set<NodeJS.Timeout>();
  /** Requests kept by a "hold" rule until the test lets them go. */
  private readonly held: { method: string; path: string; release: () => void }[] = [];
  private rebooting = false;
  private bootTimer: NodeJS.Timeout | undefined;
  /** A reboot accepted while reboots wait for the control API: what it changes once the device is away. */
  private heldReboot: (() => void) | undefined;

  constructor(private readonly options: DeviceOptions = {}) {
    this.host = options.host ?? '127.0.0.1';
    this.port = options.port ?? 8080;
    this.capabilities = options.capabilities ?? defaultCapabilities();
    this.resetState();
    registerManagementRoutes(this.router, this);
    registerProjectRoutes(this.router, this);
    registerUpdateRoutes(this.router, this);
    registerSessionRoutes(this.router, this);
    registerComRoutes(this.router, this);
    registerGpioRoutes(this.router, this);
    registerHmiRoutes(this.router, this);
    registerPowerRoutes(this.router, this);
    registerRelayRoutes(this.router, this);
    this.server = createServer((req, res) => void this.handle(req, res));
    // Idle connections stay open for minutes, not Node's five seconds: a client on a busy machine that
    // sends on a kept connection just as the server lets it go gets "other side closed" for a request
    // the device never saw.
    this.server.keepAliveTimeout = 10 * 60_000;
    this.server.on('upgrade', (req, socket, head) => void this.handleUpgrade(req, socket, head));
    this.server.on('connection', (socket) => {
      this.sockets.add(socket);
      socket.on('close', () => this.sockets.delete(socket));
    });
  }

  /** Puts every state and switch back to how the device started (the event connections are dropped). */
  /** Requests held by a "hold" rule, oldest first. */
  heldRequests(): { method: string; path: string }[] {
    return this.held.map(({ method, path }) => ({ method, path }));
  }

  /** Lets the held requests (those on `path`, or all) go on to their answers; returns how many. */
  releaseHeld(path?: string): number {
    const going = this.held.filter((h) => path === undefined || h.path === path);
    for (const h of going) this.held.splice(this.held.indexOf(h), 1);
    for (const h of going) h.release();
    return going.length;
  }

  resetState(): void {
    this.releaseHeld();
    this.cancelTimers();
    this.projects?.shutdown();
    this.update?.stop();
    this.identity = defaultIdentity(this.options.identity);
    this.knobs = { ...defaultKnobs(), ...this.options.knobs, rules: structuredClone(this.options.knobs?.rules ?? []) };
    this.sessions = new Sessions((state) => this.events.emit('session.state', state));
    this.management = new ManagementState();
    this.update = new UpdateState(this);
    this.projects = new ProjectStore(this);
    for (const seed of this.options.projects ?? [{ name: 'hello-node', template: 'nodejs' as const }]) {
      this.projects.create(seed.name, IMAGES[seed.template], '/management/projects');
    }
    this.resetIo();
    this.rebooting = false;
    this.heldReboot = undefined;
    this.events.resetFloods();
    this.events.disconnectAll();
    this.events.attempts = 0;
    this.events.opened = 0;
    this.events.lastClose = undefined;
    this.log.clear();
  }

  private resetIo(): void {
    this.com = new ComState(this);
    this.gpio = new GpioState(this);
    this.hmi = new HmiState(this);
    this.power = new PowerState(this);
    this.relays = new RelaysState(this);
  }

  usage(): Usage {
    const projects = this.projects.list().length;
    return {
      diskUsed: 1_200_000_000 + projects * 350_000_000,
      diskTotal: 14_800_000_000,
      dockerUsed: projects * 350_000_000,
      ramUsed: 410_000_000 + this.projects.list().filter((p) => p.state === 'running').length * 60_000_000,
      ramTotal: 2_000_000_000,
      cpuTemperature: 48.5
    };
  }

  async start(): Promise<void> {
    await this.listen();
    this.notice('ready');
  }

  /** Stops everything: listener, connections, timers. */
  async stop(): Promise<void> {
    this.cancelTimers();
    this.projects.shutdown();
    this.update.stop();
    this.events.close();
    await this.closeListener();
  }

  /** The device goes away: new connections are refused and open ones are cut. */
  async goDown(): Promise<void> {
    if (!this.up) return;
    this.events.disconnectAll();
    await this.closeListener();
    this.notice('down');
  }

  async comeUp(): Promise<void> {
    if (this.up) return;
    await this.listen();
    this.notice('up');
  }

  /** After a reboot request: away for a while, then back with a new boot (and new firmware if one was
   * installed, whose boot reads "pending" until it is confirmed). Paced by the clock, or held until the
   * control API takes the device down and up. */
  scriptReboot(whileDown?: () => void): void {
    if (this.rebooting) return;
    this.rebooting = true;
    if (this.knobs.rebootPace === 'control') {
      this.heldReboot = whileDown ?? (() => {});
      return;
    }
    this.later(this.knobs.rebootDelayMs, async () => {
      await this.restart(whileDown);
      this.later(this.knobs.rebootDownMs, async () => {
        this.rebooting = false;
        await this.comeUp();
      });
    });
  }

  /** Control: goes away; a reboot held for the control API restarts now and stays away until "up". */
  async down(): Promise<void> {
    const held = this.heldReboot;
    if (!held) return this.goDown();
    this.heldReboot = undefined;
    await this.restart(held);
    this.rebooting = false;
  }

  private async restart(whileDown?: () => void): Promise<void> {
    await this.goDown();
    this.boot();
    whileDown?.();
  }

  /** A factory reset: projects and data are erased, the new identity is written, then the device reboots. */
  scriptFactoryReset(serialNumber: string, model: string): void {
    this.scriptReboot(() => {
      const previous = this.identity.hostname;
      this.identity = { ...this.identity, serialNumber, model, hostname: hostnameFor(model, serialNumber) };
      this.projects.shutdown();
      this.projects = new ProjectStore(this);
      this.management = new ManagementState();
      this.update = new UpdateState(this);
      this.resetIo();
      this.emitNotice({
        event: 'identity',
        host: this.host,
        port: this.port,
        hostname: this.identity.hostname,
        serial_number: serialNumber,
        previous_hostname: previous
      });
    });
  }

  /** What a fresh boot changes: no session, no running project, the installed firmware takes over. */
  private boot(): void {
    this.sessions = new Sessions((state) => this.events.emit('session.state', state));
    for (const project of this.projects.list()) project.state = 'idle';
    this.projects.shutdown();
    this.update.stop();
    if (this.bootTimer) clearTimeout(this.bootTimer);
    this.update.pendingBootReads = null;
    const installed = this.update.pendingVersion;
    this.update.pendingVersion = null;
    this.update.bundle = null;
    if (installed) {
      this.identity = { ...this.identity, firmwareVersion: installed };
      this.update.status = { state: 'idle', progress: 0, message: '', error: '', boot: 'pending' };
      const outcome = this.knobs.bootOutcome;
      if (outcome !== 'confirmed') {
        this.update.status.boot = outcome;
      } else if (this.knobs.bootConfirmAfterReads !== null) {
        this.update.pendingBootReads = 0;
      } else {
        this.bootTimer = this.later(this.knobs.rebootDownMs + this.knobs.bootConfirmAfterMs, () => {
          this.update.setStatus({ ...this.update.status, boot: 'confirmed' });
        });
      }
    } else {
      this.update.status = { state: 'idle', progress: 0, message: '', error: '', boot: 'confirmed' };
    }
  }

  later(ms: number, fn: () => void | Promise<void>): NodeJS.Timeout {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      void fn();
    }, ms);
    this.timers.add(timer);
    return timer;
  }

  private cancelTimers(): void {
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
  }

  private notice(event: 'ready' | 'up' | 'down'): void {
    this.emitNotice({
      event,
      host: this.host,
      port: this.port,
      hostname: this.identity.hostname,
      serial_number: this.identity.serialNumber
    });
  }

  private emitNotice(notice: DeviceNotice): void {
    this.options.onNotice?.(notice);
  }

  private listen(): Promise<void> {
    return new Promise((resolve, reject) => {
      const onError = (error: Error) => reject(error);
      this.server.once('error', onError);
      this.server.listen(this.port, this.host, () => {
        this.server.off('error', onError);
        this.port = (this.server.address() as AddressInfo).port;
        this.up = true;
        resolve();
      });
    });
  }

  private closeListener(): Promise<void> {
    this.up = false;
    return new Promise((resolve) => {
      if (!this.server.listening) return resolve();
      this.server.close(() => resolve());
      for (const socket of this.sockets) socket.destroy();
    });
  }

  private async handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    for (const [name, value] of Object.entries(CORS_HEADERS)) res.setHeader(name, value);
    const url = new URL(req.url ?? '/', 'http://device');
    const method = (req.method ?? 'GET').toUpperCase();
    const inApi = url.pathname.startsWith('/v0/');
    const path = inApi ? url.pathname.slice(3) : url.pathname;
    const record = this.log.start(method, path, url.searchParams, req.headers);
    if (method === 'OPTIONS') {
      res.writeHead(204).end();
      record.status = 204;
      return;
    }
    const ctx = this.context(req, res, method, path, url, record);
    try {
      if (!inApi) throw notFound(url.pathname);
      const rule = takeRule(this.knobs, method, path);
      if (rule && (await this.applyRule(rule, ctx))) return;
      if (this.knobs.oldFirmware && (path === '/session' || path.startsWith('/session/'))) throw notFound(path);
      checkSession(this, method, path, ctx.header(SESSION_HEADER));
      const { handler, params, allowed } = this.router.match(method, path);
      if (!handler) {
        if (allowed.length > 0) {
          res.setHeader('allow', allowed.join(', '));
          throw new ApiError(
            405,
            'METHOD_NOT_ALLOWED',
            `${method} is not supported on ${path}`,
            `Use ${allowed.join(' or ')}`,
            path
          );
        }
        throw notFound(path);
      }
      Object.assign(ctx.params, params);
      const result = await handler(ctx);
      if (result === STREAMED) return;
      await ctx.raw().catch(() => undefined);
      if (result instanceof Reply) this.send(res, result.status, result.body, result.contentType);
      else if (result === undefined) this.send(res, 204, undefined);
      else this.send(res, 200, result);
    } catch (error) {
      if (error instanceof ApiError) this.send(res, error.status, error.body());
      else
        this.send(res, 500, {
          code: 'INTERNAL_ERROR',
          message: String(error),
          suggestion: 'Report this fault to the device maker',
          path
        });
    }
    record.status = res.statusCode;
  }

  /** Carries out a scripted rule; true when it answered (or chose not to). */
  private async applyRule(rule: Rule, ctx: RequestContext): Promise<boolean> {
    if (rule.delayMs) await new Promise<void>((resolve) => this.later(rule.delayMs!, resolve));
    if (rule.action === 'hold') {
      await new Promise<void>((release) => this.held.push({ method: ctx.method, path: ctx.path, release }));
      return false;
    }
    if (!rule.action && !rule.respond) return false;
    await ctx.raw().catch(() => undefined);
    const { res } = ctx;
    switch (rule.action) {
      case 'drop':
        ctx.req.socket.destroy();
        return true;
      case 'stall':
        return true;
      case 'stall-body':
        res.writeHead(rule.respond?.status ?? 200, { 'content-type': rule.respond?.contentType ?? 'application/json' });
        res.write(rule.respond?.text ?? '{"model":"QM42');
        return true;
    }
    const answer = rule.respond!;
    const status = answer.status ?? 200;
    // A scripted text goes out byte for byte, whatever content type it claims.
    const text = answer.text ?? JSON.stringify(answer.json) ?? '';
    const type = answer.contentType ?? (answer.text !== undefined ? 'text/plain' : 'application/json');
    res.writeHead(status, { 'content-type': type, 'content-length': Buffer.byteLength(text) }).end(text);
    ctx.record.status = status;
    return true;
  }

  private context(
    req: IncomingMessage,
    res: ServerResponse,
    method: string,
    path: string,
    url: URL,
    record: RequestRecord
  ): RequestContext {
    let body: Promise<Buffer> | undefined;
    const raw = (): Promise<Buffer> => {
      body ??= readAll(req).then((bytes) => {
        if (record.body === undefined) record.body = describeBody(bytes, req.headers['content-type']);
        return bytes;
      });
      return body;
    };
    return {
      req,
      res,
      method,
      path,
      query: url.searchParams,
      params: {},
      record,
      raw,
      json: async () => {
        const bytes = await raw();
        try {
          return JSON.parse(bytes.toString('utf8')) as unknown;
        } catch {
          throw new ApiError(
            400,
            'INVALID_PARAMETER',
            'The request body is not valid JSON',
            'Send a JSON body with content-type application/json',
            path
          );
        }
      },
      header: (name) => {
        const value = req.headers[name.toLowerCase()];
        return Array.isArray(value) ? value.join(', ') : value;
      }
    };
  }

  private send(res: ServerResponse, status: number, body: unknown, contentType = 'application/json'): void {
    if (res.headersSent || res.destroyed) return;
    if (body === undefined) {
      res.writeHead(status).end();
      return;
    }
    const text = contentType.includes('json') ? JSON.stringify(body) : String(body);
    res.writeHead(status, { 'content-type': contentType, 'content-length': Buffer.byteLength(text) }).end(text);
  }

  private async handleUpgrade(req: IncomingMessage, socket: Duplex, head: Buffer): Promise<void> {
    socket.on('error', () => {});
    const url = new URL(req.url ?? '/', 'http://device');
    const record = this.log.start('WS', url.pathname.replace(/^\/v0/, ''), url.searchParams, req.headers);
    if (url.pathname !== '/v0/events') return refuseUpgrade(socket, 404, 'Not Found');
    this.events.attempts += 1;
    if (this.knobs.oldFirmware) return refuseUpgrade(socket, 404, 'Not Found');
    if (this.knobs.refuseEvents) return refuseUpgrade(socket, 503, 'Service Unavailable');
    const rule = takeRule(this.knobs, 'GET', '/events');
    if (rule?.delayMs) await new Promise<void>((resolve) => this.later(rule.delayMs!, resolve));
    if (rule?.action === 'drop') return void socket.destroy();
    if (rule?.action === 'stall' || rule?.action === 'stall-body') return;
    if (socket.destroyed) return;
    record.status = 101;
    this.events.accept(req, socket, head);
  }
}

function refuseUpgrade(socket: Duplex, status: number, reason: string): void {
  const body = JSON.stringify({
    code: 'RESOURCE_NOT_FOUND',
    message: reason,
    suggestion: 'This firmware has no event stream',
    path: '/events'
  });
  socket.end(
    `HTTP/1.1 ${status} ${reason}\r\ncontent-type: application/json\r\ncontent-length: ${Buffer.byteLength(body)}\r\nconnection: close\r\n\r\n${body}`
  );
}

function readAll(req: IncomingMessage): Promise<Buffer> {
  if (req.readableEnded) return Promise.resolve(Buffer.alloc(0));
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    req.on('data', (chunk: Buffer) => chunks.push(chunk));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}
