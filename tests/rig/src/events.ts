import type { IncomingMessage } from 'node:http';
import type { Duplex } from 'node:stream';
import { WebSocketServer, type WebSocket } from 'ws';

/** The device's event resource: every change is sent to all connected clients as one JSON text frame. */
export class EventHub {
  private readonly wss = new WebSocketServer({ noServer: true });
  private nextId = 1;
  attempts = 0;
  opened = 0;
  /** How the last event connection ended: the close code and reason (1006 when it was cut). */
  lastClose: { code: number; reason: string } | undefined;
  /** What the test floods have sent so far (control API). */
  readonly flood = { running: false, sent: 0, hugeSent: 0, grownChars: 0 };
  private floodTimer: NodeJS.Timeout | undefined;
  /** Connections in the middle of a message that grows: no other frame may go between its fragments. */
  private readonly growing = new Map<WebSocket, { stopped: boolean; queued: (string | Buffer)[] }>();

  get clients(): number {
    return this.wss.clients.size;
  }

  /** Completes the WebSocket handshake for an upgrade request of /v0/events. */
  accept(req: IncomingMessage, socket: Duplex, head: Buffer): void {
    this.wss.handleUpgrade(req, socket, head, (ws: WebSocket) => {
      this.opened += 1;
      // The client never sends anything; whatever arrives is ignored.
      ws.on('message', () => {});
      ws.on('error', () => {});
      ws.on('close', (code, reason) => (this.lastClose = { code, reason: reason.toString() }));
    });
  }

  emit(type: string, data?: unknown): void {
    const envelope: Record<string, unknown> = { type, id: this.nextId++, ts: Date.now() };
    if (data !== undefined) envelope.data = data;
    this.sendRaw(JSON.stringify(envelope));
  }

  /** Sends a frame as given (tests use it for malformed frames); a Buffer goes out as a binary frame. */
  sendRaw(frame: string | Buffer): void {
    for (const client of this.wss.clients) {
      if (client.readyState !== client.OPEN) continue;
      const growing = this.growing.get(client);
      if (growing) growing.queued.push(frame);
      else client.send(frame, { binary: Buffer.isBuffer(frame) });
    }
  }

  /**
   * Sends `perSecond` events a second until `stopFlood`, `next(n)` making the n-th. Paced by the clock in
   * steps of 10 ms; after a stall it goes on at its rate instead of sending the backlog at once.
   */
  startFlood(perSecond: number, next: (n: number) => { type: string; data?: unknown }): void {
    this.stopFlood();
    const most = Math.max(1, Math.ceil(perSecond / 10));
    let last = performance.now();
    let owed = 0;
    this.flood.running = true;
    this.floodTimer = setInterval(() => {
      const now = performance.now();
      owed = Math.min(owed + ((now - last) * perSecond) / 1000, most);
      last = now;
      for (; owed >= 1; owed -= 1) {
        const event = next(this.flood.sent++);
        this.emit(event.type, event.data);
      }
    }, 10);
  }

  stopFlood(): void {
    if (this.floodTimer) clearInterval(this.floodTimer);
    this.floodTimer = undefined;
    this.flood.running = false;
  }

  /** One text frame of exactly `chars` characters: an "hmi.text" event whose text fills it. */
  sendHuge(chars: number): void {
    const head = `{"type":"hmi.text","id":${this.nextId++},"ts":${Date.now()},"data":{"text":"`;
    const tail = '"}}';
    this.sendRaw(head + 'x'.repeat(Math.max(0, chars - head.length - tail.length)) + tail);
    this.flood.hugeSent += 1;
  }

  /**
   * Starts, on every open connection, an "hmi.text" message that never ends: fragments of 256 KiB, each
   * sent once the last has gone out, until the client closes or `stopGrowing` ends the message. Frames
   * sent meanwhile wait for its end: one between its fragments would break the message.
   */
  startGrowing(): number {
    const chunk = 'x'.repeat(256 * 1024);
    let started = 0;
    for (const client of this.wss.clients) {
      if (client.readyState !== client.OPEN || this.growing.has(client)) continue;
      const message = { stopped: false, queued: [] as (string | Buffer)[] };
      this.growing.set(client, message);
      started += 1;
      const done = () => {
        if (!this.growing.delete(client)) return;
        if (client.readyState !== client.OPEN) return;
        for (const frame of message.queued) client.send(frame, { binary: Buffer.isBuffer(frame) });
      };
      const pump = (error?: Error) => {
        if (error || client.readyState !== client.OPEN) return done();
        if (message.stopped) return client.send('"}}', { fin: true }, done);
        this.flood.grownChars += chunk.length;
        client.send(chunk, { fin: false }, pump);
      };
      client.on('close', done);
      client.send(`{"type":"hmi.text","id":${this.nextId++},"ts":${Date.now()},"data":{"text":"`, { fin: false }, pump);
    }
    return started;
  }

  /** Ends every growing message with its last fragment (on connections still open). */
  stopGrowing(): void {
    for (const message of this.growing.values()) message.stopped = true;
  }

  get growingMessages(): number {
    return this.growing.size;
  }

  /** Drops every connection without a closing handshake, as a network loss or a reboot does. */
  disconnectAll(): void {
    for (const client of this.wss.clients) client.terminate();
  }

  /** Stops every flood and resets its counters. */
  resetFloods(): void {
    this.stopFlood();
    this.stopGrowing();
    Object.assign(this.flood, { running: false, sent: 0, hugeSent: 0, grownChars: 0 });
  }

  close(): void {
    this.resetFloods();
    this.disconnectAll();
    this.wss.close();
  }
}
