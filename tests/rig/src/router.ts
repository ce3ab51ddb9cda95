import type { IncomingMessage, ServerResponse } from 'node:http';
import { invalidParameter } from './api-error.ts';
import type { RequestRecord } from './request-log.ts';

/** What a handler sees of one request; `path` is relative to /v0. */
export interface RequestContext {
  readonly req: IncomingMessage;
  readonly res: ServerResponse;
  readonly method: string;
  readonly path: string;
  readonly query: URLSearchParams;
  readonly params: Record<string, string>;
  readonly record: RequestRecord;
  /** The whole body as bytes (read once). */
  raw(): Promise<Buffer>;
  /** The body parsed as JSON; a body that is not JSON is a 400 answer. */
  json(): Promise<unknown>;
  header(name: string): string | undefined;
}

/** A handler's answer: a plain value is sent as JSON with 200. */
export class Reply {
  constructor(
    readonly status: number,
    readonly body: unknown,
    readonly contentType = 'application/json'
  ) {}
}

/** Marks a handler that wrote its answer itself (streams). */
export const STREAMED = Symbol('streamed');

export type Handler = (ctx: RequestContext) => unknown | Promise<unknown>;

interface Route {
  method: string;
  segments: string[];
  handler: Handler;
}

export class Router {
  private readonly routes: Route[] = [];

  add(method: string, pattern: string, handler: Handler): this {
    this.routes.push({ method, segments: split(pattern), handler });
    return this;
  }

  /** Finds the handler; `allowed` lists the methods of a path that exists under another method. */
  match(method: string, path: string): { handler?: Handler; params: Record<string, string>; allowed: string[] } {
    const parts = split(path);
    const allowed: string[] = [];
    for (const route of this.routes) {
      const params = matchSegments(route.segments, parts);
      if (!params) continue;
      if (route.method === method) return { handler: route.handler, params, allowed };
      allowed.push(route.method);
    }
    return { params: {}, allowed };
  }
}

function split(path: string): string[] {
  return path.split('/').filter((s) => s.length > 0);
}

function matchSegments(pattern: string[], parts: string[]): Record<string, string> | undefined {
  if (pattern.length !== parts.length) return undefined;
  const params: Record<string, string> = {};
  for (let i = 0; i < pattern.length; i++) {
    const p = pattern[i]!;
    if (p.startsWith(':')) {
      try {
        params[p.slice(1)] = decodeURIComponent(parts[i]!);
      } catch {
        return undefined;
      }
    } else if (p !== parts[i]) {
      return undefined;
    }
  }
  return params;
}

/** Reads an integer path parameter, or answers 404 for the resource. */
export function indexParam(ctx: RequestContext, name: string): number {
  const text = ctx.params[name] ?? '';
  if (!/^\d+$/.test(text)) throw invalidParameter(ctx.path, `"${text}" is not a valid index`, 'Use a whole number');
  return Number(text);
}
