import type { IncomingMessage } from 'node:http';
import type { Duplex } from 'node:stream';
import { WebSocketServer, type WebSocket } from 'ws';

/** The device's event resource: every change is sent to all connected clients as one JSON text frame. */
export class EventHub {
  private readonly wss = new WebSocketServer({ noServer: true });
  private nextId = 1;
  attempts = 0;
  opened = 0;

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
      if (client.readyState === client.OPEN) client.send(frame, { binary: Buffer.isBuffer(frame) });
    }
  }

  /** Drops every connection without a closing handshake, as a network loss or a reboot does. */
  disconnectAll(): void {
    for (const client of this.wss.clients) client.terminate();
  }

  close(): void {
    this.disconnectAll();
    this.wss.close();
  }
}
