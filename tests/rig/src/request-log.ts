/** One request as the device received it, for tests to check what a client sent. */
export interface RequestRecord {
  seq: number;
  time: number;
  method: string;
  /** Path relative to /v0 (without the query), or the full path for anything outside /v0. */
  path: string;
  query: Record<string, string>;
  headers: Record<string, string>;
  /** JSON bodies parsed; other bodies as {bytes, text?}; undefined when none was read. */
  body?: unknown;
  status?: number;
}

const KEPT_HEADERS = [
  'content-type',
  'content-length',
  'transfer-encoding',
  'origin',
  'x-qm4200-session',
  'x-project-name',
  'x-bundle-filename',
  'accept-encoding',
  'access-control-request-method',
  'access-control-request-headers'
];

export class RequestLog {
  private records: RequestRecord[] = [];
  private seq = 0;
  private readonly limit = 5000;

  start(
    method: string,
    path: string,
    query: URLSearchParams,
    headers: Record<string, string | string[] | undefined>
  ): RequestRecord {
    const kept: Record<string, string> = {};
    for (const name of KEPT_HEADERS) {
      const value = headers[name];
      if (value !== undefined) kept[name] = Array.isArray(value) ? value.join(', ') : value;
    }
    const record: RequestRecord = {
      seq: ++this.seq,
      time: Date.now(),
      method,
      path,
      query: Object.fromEntries(query),
      headers: kept
    };
    this.records.push(record);
    if (this.records.length > this.limit) this.records.splice(0, this.records.length - this.limit);
    return record;
  }

  list(): RequestRecord[] {
    return this.records;
  }

  clear(): void {
    this.records = [];
  }
}

/** What the log keeps of a body. */
export function describeBody(bytes: Buffer, contentType: string | undefined): unknown {
  if (bytes.length === 0) return undefined;
  if (contentType?.includes('application/json')) {
    try {
      return JSON.parse(bytes.toString('utf8'));
    } catch {
      return { bytes: bytes.length, text: bytes.toString('utf8').slice(0, 1000) };
    }
  }
  return { bytes: bytes.length };
}
