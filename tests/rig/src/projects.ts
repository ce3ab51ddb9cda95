import type { ServerResponse } from 'node:http';
import { gunzipSync } from 'node:zlib';
import { z } from 'zod';
import { ApiError, conflict, invalidParameter, notFound } from './api-error.ts';
import type { SimulatedDevice } from './device.ts';
import { STREAMED, type RequestContext, type Router } from './router.ts';
import { parseBody } from './validate.ts';

export interface PortMap {
  host: number;
  container: number;
  proto: 'tcp' | 'udp';
}

export interface Project {
  name: string;
  path: string;
  id: string;
  image: string;
  is_default: boolean;
  ports: PortMap[];
  command: string;
  state: 'idle' | 'running' | 'error';
  mode?: 'normal' | 'development';
}

export interface LogLine {
  stream: 'stdout' | 'stderr';
  line: string;
}

/** A line being written without end on one stream; the events sent meanwhile wait for its end. */
interface EndlessLine {
  stopped: boolean;
  queued: string[];
}

interface ProjectRuntime {
  project: Project;
  logs: LogLine[];
  authorizedKeys: string[];
  password?: string;
  ticker?: NodeJS.Timeout;
  followers: Set<(line: LogLine | null) => void>;
  /** Open log streams, and those of them in the middle of a line that does not end (test control). */
  streams: Set<ServerResponse>;
  endless: Map<ServerResponse, EndlessLine>;
  endlessChars: number;
}

const IMAGES: Record<string, string> = { nodejs: 'qm4200/nodejs:20', python: 'qm4200/python:3.12' };
const KEY_PREFIXES = ['ssh-', 'ecdsa-sha2-', 'sk-ssh-', 'sk-ecdsa-'];

const port = z.number().int().min(1).max(65535);
const PortMapSchema = z.object({ host: port, container: port, proto: z.enum(['tcp', 'udp']) });
const CreateRequest = z.object({ name: z.string().trim().min(1).max(64), template: z.enum(['nodejs', 'python']) });
const ProjectChange = z.strictObject({
  name: z.string().trim().min(1).max(64).optional(),
  is_default: z.boolean().optional(),
  command: z.string().optional()
});
const RunRequest = z.object({ mode: z.enum(['normal', 'development']).default('normal') });
const PasswordRequest = z.object({ password: z.string().min(1) });
const KeyList = z.array(
  z.string().refine((k) => KEY_PREFIXES.some((p) => k.startsWith(p)), 'Not a recognized SSH public key')
);

/** The device's containerised projects, their logs and their SSH access. */
export class ProjectStore {
  private readonly runtimes = new Map<string, ProjectRuntime>();
  private nextId = 1;

  constructor(private readonly device: SimulatedDevice) {}

  list(): Project[] {
    return [...this.runtimes.values()].map((r) => r.project);
  }

  /** A project as the API sends it: a device may leave out the optional members. */
  record(project: Project): Partial<Project> {
    if (!this.device.knobs.projectsOmitOptional) return project;
    const { ports: _ports, command: _command, mode: _mode, ...required } = project;
    return required;
  }

  images(): string[] {
    return Object.values(IMAGES);
  }

  get(id: string, path: string): ProjectRuntime {
    const runtime = this.runtimes.get(id);
    if (!runtime) throw notFound(path, `No project with id ${id}`);
    return runtime;
  }

  create(name: string, image: string, path: string): Project {
    if (this.list().some((p) => p.name === name)) {
      throw conflict(path, `A project named "${name}" already exists`, 'Choose another project name');
    }
    const id = `p${this.nextId++}`;
    const project: Project = {
      name,
      path: `/data/projects/${id}`,
      id,
      image,
      is_default: this.runtimes.size === 0,
      ports: [],
      command: '',
      state: 'idle'
    };
    this.runtimes.set(id, {
      project,
      logs: [{ stream: 'stdout', line: `created from ${image}` }],
      authorizedKeys: [],
      followers: new Set(),
      streams: new Set(),
      endless: new Map(),
      endlessChars: 0
    });
    this.projectEvent({ change: 'state_changed', id, state: 'created' });
    return project;
  }

  run(runtime: ProjectRuntime, mode: 'normal' | 'development'): void {
    this.stopTicker(runtime);
    runtime.project.state = 'running';
    runtime.project.mode = mode;
    this.append(runtime, { stream: 'stdout', line: `starting in ${mode} mode` });
    let tick = 0;
    runtime.ticker = setInterval(() => {
      tick += 1;
      this.append(
        runtime,
        tick % 5 === 0 ? { stream: 'stderr', line: `warning ${tick}` } : { stream: 'stdout', line: `tick ${tick}` }
      );
    }, this.device.knobs.logIntervalMs);
    this.projectEvent({ change: 'state_changed', id: runtime.project.id, state: 'started' });
  }

  stop(runtime: ProjectRuntime): void {
    this.stopTicker(runtime);
    runtime.project.state = 'idle';
    this.append(runtime, { stream: 'stdout', line: 'stopped' });
    for (const follower of runtime.followers) follower(null);
    this.projectEvent({ change: 'state_changed', id: runtime.project.id, state: 'stopped' });
  }

  remove(runtime: ProjectRuntime): void {
    this.stopTicker(runtime);
    for (const follower of runtime.followers) follower(null);
    this.runtimes.delete(runtime.project.id);
    this.projectEvent({ change: 'state_changed', id: runtime.project.id, state: 'removed' });
  }

  /** Stops every project's timers (device going down or being reset). */
  shutdown(): void {
    for (const runtime of this.runtimes.values()) {
      this.stopTicker(runtime);
      for (const follower of runtime.followers) follower(null);
    }
  }

  private stopTicker(runtime: ProjectRuntime): void {
    if (runtime.ticker) clearInterval(runtime.ticker);
    runtime.ticker = undefined;
  }

  append(runtime: ProjectRuntime, line: LogLine): void {
    runtime.logs.push(line);
    if (runtime.logs.length > 10_000) runtime.logs.splice(0, runtime.logs.length - 10_000);
    for (const follower of runtime.followers) follower(line);
  }

  /**
   * Starts, on every open log stream of the project, a log line that does not end: `chunkChars` at a
   * time, each written once the last has gone out, until the reader closes or `endEndlessLine` ends it.
   * Other lines wait meanwhile (they would land inside it). Returns how many streams it started on.
   */
  startEndlessLine(runtime: ProjectRuntime, chunkChars: number): number {
    const chunk = 'x'.repeat(chunkChars);
    let started = 0;
    for (const res of runtime.streams) {
      if (runtime.endless.has(res) || res.writableEnded) continue;
      const line: EndlessLine = { stopped: false, queued: [] };
      runtime.endless.set(res, line);
      started += 1;
      const pump = (error?: Error | null) => {
        if (error || res.destroyed || res.writableEnded) return void runtime.endless.delete(res);
        if (line.stopped) return finishLine(runtime, res);
        runtime.endlessChars += chunk.length;
        res.write(chunk, pump);
      };
      res.write('event: log\ndata: {"stream":"stdout","line":"', pump);
    }
    return started;
  }

  /** Ends the lines `startEndlessLine` began, on the streams still open. */
  endEndlessLine(runtime: ProjectRuntime): void {
    for (const line of runtime.endless.values()) line.stopped = true;
  }

  /** Per project: open log streams, lines without end being written, and the characters they carried. */
  streamState(): Record<string, { open: number; endless: number; endlessChars: number }> {
    const state: Record<string, { open: number; endless: number; endlessChars: number }> = {};
    for (const [id, r] of this.runtimes)
      state[id] = { open: r.streams.size, endless: r.endless.size, endlessChars: r.endlessChars };
    return state;
  }

  private projectEvent(change: Record<string, unknown>): void {
    this.device.events.emit('management.project', change);
  }

  setDefault(runtime: ProjectRuntime, isDefault: boolean): void {
    if (runtime.project.is_default === isDefault) return;
    if (isDefault) {
      for (const other of this.runtimes.values()) {
        if (other !== runtime && other.project.is_default) {
          other.project.is_default = false;
          this.projectEvent({ change: 'default_changed', id: other.project.id, is_default: false });
        }
      }
    }
    runtime.project.is_default = isDefault;
    this.projectEvent({ change: 'default_changed', id: runtime.project.id, is_default: isDefault });
  }

  rename(runtime: ProjectRuntime, name: string, path: string): void {
    if (runtime.project.name === name) return;
    if (this.list().some((p) => p.name === name)) {
      throw conflict(path, `A project named "${name}" already exists`, 'Choose another project name');
    }
    runtime.project.name = name;
    this.projectEvent({ change: 'renamed', id: runtime.project.id, name });
  }
}

/** Ends the line without end on `res`, then sends what waited for it. */
function finishLine(runtime: ProjectRuntime, res: ServerResponse): void {
  const line = runtime.endless.get(res);
  if (!line) return;
  runtime.endless.delete(res);
  res.write(`"}\n\n${line.queued.join('')}`);
}

function tailOf(ctx: RequestContext): number {
  const text = ctx.query.get('tail') ?? '1000';
  if (!/^\d+$/.test(text)) throw invalidParameter(ctx.path, `tail must be a whole number, got "${text}"`);
  return Number(text);
}

function lastLines(logs: LogLine[], tail: number): LogLine[] {
  return tail === 0 ? [] : logs.slice(-tail);
}

/** A tar archive carries "ustar" at offset 257 of its first header block. */
function isTar(bytes: Buffer): boolean {
  return bytes.length >= 512 && bytes.subarray(257, 262).toString('latin1') === 'ustar';
}

/** The archives the device takes: a tar file, as it is (.tar) or gzip-compressed (.tar.gz, .tgz). */
function looksLikeTar(bytes: Buffer): boolean {
  if (bytes[0] !== 0x1f || bytes[1] !== 0x8b) return isTar(bytes);
  try {
    return isTar(gunzipSync(bytes));
  } catch {
    return false;
  }
}

export function registerProjectRoutes(router: Router, device: SimulatedDevice): void {
  const store = () => device.projects;
  const P = '/management/projects/:id';

  router.add('GET', '/management/images', () => store().images());
  router.add('GET', '/management/projects', () =>
    store()
      .list()
      .map((p) => store().record(p))
  );
  router.add('POST', '/management/projects', async (ctx) => {
    const body = parseBody(CreateRequest, await ctx.json(), ctx.path);
    return store().record(store().create(body.name, IMAGES[body.template]!, ctx.path));
  });
  router.add('POST', '/management/projects/import', async (ctx) => {
    if (!ctx.header('content-type')?.startsWith('application/x-tar')) {
      throw new ApiError(
        415,
        'UNSUPPORTED_MEDIA_TYPE',
        'Project archives must be sent as application/x-tar',
        'Send the archive with Content-Type: application/x-tar',
        ctx.path
      );
    }
    const encoded = ctx.header('x-project-name');
    if (!encoded)
      throw invalidParameter(
        ctx.path,
        'X-Project-Name header is missing',
        'Name the project in the X-Project-Name header'
      );
    let name: string;
    try {
      name = decodeURIComponent(encoded).trim();
    } catch {
      throw invalidParameter(ctx.path, 'X-Project-Name is not URI-encoded text');
    }
    if (!name) throw invalidParameter(ctx.path, 'The project name is empty');
    const bytes = await ctx.raw();
    if (!looksLikeTar(bytes))
      throw invalidParameter(
        ctx.path,
        'The archive is not a tar file',
        'Export the project as a .tar, .tar.gz or .tgz archive'
      );
    return store().record(store().create(name, IMAGES.nodejs!, ctx.path));
  });

  router.add('GET', P, (ctx) => store().record(store().get(ctx.params.id!, ctx.path).project));
  router.add('PATCH', P, async (ctx) => {
    const runtime = store().get(ctx.params.id!, ctx.path);
    const change = parseBody(ProjectChange, await ctx.json(), ctx.path);
    if (change.name !== undefined) store().rename(runtime, change.name, ctx.path);
    if (change.is_default !== undefined) store().setDefault(runtime, change.is_default);
    if (change.command !== undefined) runtime.project.command = change.command;
    return store().record(runtime.project);
  });
  router.add('DELETE', P, (ctx) => {
    store().remove(store().get(ctx.params.id!, ctx.path));
    return { message: 'Project removed' };
  });
  router.add('POST', `${P}/run`, async (ctx) => {
    const runtime = store().get(ctx.params.id!, ctx.path);
    const body = parseBody(RunRequest, (await ctx.raw()).length > 0 ? await ctx.json() : {}, ctx.path);
    store().run(runtime, body.mode);
    return { message: `Project started in ${body.mode} mode` };
  });
  router.add('POST', `${P}/stop`, (ctx) => {
    store().stop(store().get(ctx.params.id!, ctx.path));
    return { message: 'Project stopped' };
  });

  router.add('GET', `${P}/ports`, (ctx) => store().get(ctx.params.id!, ctx.path).project.ports);
  router.add('PUT', `${P}/ports`, async (ctx) => {
    const runtime = store().get(ctx.params.id!, ctx.path);
    const ports = parseBody(z.array(PortMapSchema), await ctx.json(), ctx.path);
    const hosts = new Set(ports.map((p) => `${p.host}/${p.proto}`));
    if (hosts.size !== ports.length) throw conflict(ctx.path, 'A host port is mapped twice', 'Map each host port once');
    runtime.project.ports = ports;
    return ports;
  });
  router.add('POST', `${P}/ports`, async (ctx) => {
    const runtime = store().get(ctx.params.id!, ctx.path);
    const mapping = parseBody(PortMapSchema, await ctx.json(), ctx.path);
    if (runtime.project.ports.some((p) => p.host === mapping.host && p.proto === mapping.proto)) {
      throw conflict(
        ctx.path,
        `Host port ${mapping.host}/${mapping.proto} is already mapped`,
        'Choose another host port'
      );
    }
    runtime.project.ports.push(mapping);
    return runtime.project.ports;
  });
  router.add('DELETE', `${P}/ports/:host`, (ctx) => {
    const runtime = store().get(ctx.params.id!, ctx.path);
    const host = Number(ctx.params.host);
    const before = runtime.project.ports.length;
    runtime.project.ports = runtime.project.ports.filter((p) => p.host !== host);
    if (runtime.project.ports.length === before) throw notFound(ctx.path, `Host port ${ctx.params.host} is not mapped`);
    return undefined;
  });

  router.add('POST', `${P}/password`, async (ctx) => {
    const runtime = store().get(ctx.params.id!, ctx.path);
    runtime.password = parseBody(PasswordRequest, await ctx.json(), ctx.path).password;
    return undefined;
  });
  router.add('GET', `${P}/authorized_keys`, (ctx) => store().get(ctx.params.id!, ctx.path).authorizedKeys);
  router.add('PUT', `${P}/authorized_keys`, async (ctx) => {
    const runtime = store().get(ctx.params.id!, ctx.path);
    runtime.authorizedKeys = parseBody(KeyList, await ctx.json(), ctx.path);
    return runtime.authorizedKeys;
  });

  router.add('GET', `${P}/logs`, (ctx) => {
    const runtime = store().get(ctx.params.id!, ctx.path);
    return lastLines(runtime.logs, tailOf(ctx));
  });
  router.add('GET', `${P}/logs/stream`, (ctx) => {
    const runtime = store().get(ctx.params.id!, ctx.path);
    const tail = tailOf(ctx);
    const { res } = ctx;
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', connection: 'keep-alive' });
    // The answer starts at once, also when no line is there to send yet.
    res.flushHeaders();
    const send = (line: LogLine | null) => {
      if (line) {
        const text = `event: log\ndata: ${JSON.stringify(line)}\n\n`;
        const endless = runtime.endless.get(res);
        if (endless) endless.queued.push(text);
        else res.write(text);
        return;
      }
      runtime.followers.delete(send);
      runtime.streams.delete(res);
      // A line without end is closed first, so that the end event is one of its own.
      finishLine(runtime, res);
      res.end('event: end\ndata: \n\n');
    };
    for (const line of lastLines(runtime.logs, tail)) send(line);
    if (runtime.project.state !== 'running') send(null);
    else {
      runtime.followers.add(send);
      runtime.streams.add(res);
      res.on('close', () => {
        runtime.followers.delete(send);
        runtime.streams.delete(res);
        runtime.endless.delete(res);
      });
    }
    return STREAMED;
  });
}
