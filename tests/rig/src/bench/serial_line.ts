import { type ChildProcessWithoutNullStreams, spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const helper = fileURLToPath(new URL('./pty_line.py', import.meta.url));

/**
 * A simulated instrument's serial line: a pseudo-terminal (held by a small helper process) whose slave
 * path the program opens as a port. Bytes the program sends arrive at `onBytes`; `send` answers.
 */
export class SerialLine {
  /** The slave's path, e.g. /dev/pts/7; a test links a /dev/ttyUSB name to it. */
  path = '';
  private readonly child: ChildProcessWithoutNullStreams;

  private constructor(onBytes: (bytes: Buffer) => void) {
    this.child = spawn('/usr/bin/python3', [helper], { stdio: ['pipe', 'pipe', 'pipe'] });
    this.child.stdout.on('data', (chunk: Buffer) => onBytes(chunk));
  }

  static open(onBytes: (bytes: Buffer) => void): Promise<SerialLine> {
    const line = new SerialLine(onBytes);
    return new Promise((resolve, reject) => {
      let text = '';
      const onError = (chunk: Buffer) => {
        text += chunk.toString('utf8');
        const match = /^pty (\S+)\n/.exec(text);
        if (!match) return;
        line.path = match[1]!;
        line.child.stderr.off('data', onError);
        line.child.stderr.on('data', (more: Buffer) => process.stderr.write(more));
        resolve(line);
      };
      line.child.stderr.on('data', onError);
      line.child.once('exit', (code) => reject(new Error(`the pty helper ended with ${code}: ${text}`)));
    });
  }

  send(bytes: Buffer | string): void {
    this.child.stdin.write(bytes);
  }

  close(): void {
    this.child.stdin.end();
  }
}
