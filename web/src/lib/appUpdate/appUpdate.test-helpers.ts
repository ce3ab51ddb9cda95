// A fake native bridge for the update check and dialog: the shared fake, plus channels the test can
// deliver messages to and the log lines the pages wrote.
import { installFakeBridge, type FakeBridge } from '$lib/layout/fakeBridge.test-helpers';

export interface LogLine {
  level: number;
  message: string;
}

export interface UpdateBridge extends FakeBridge {
  logs: LogLine[];
  /** Arguments of each call, by command name, in order. */
  args: Record<string, unknown[]>;
  /** Delivers a message to the newest channel the pages created. */
  deliver(message: unknown): void;
}

export function installUpdateBridge(answers: FakeBridge['answers']): UpdateBridge {
  const logs: LogLine[] = [];
  const args: Record<string, unknown[]> = {};
  const channels: { onmessage: (m: unknown) => void }[] = [];
  const recorded: FakeBridge['answers'] = {};
  for (const name of [...Object.keys(answers), 'plugin:log|log']) {
    recorded[name] = (a: unknown) => {
      (args[name] ??= []).push(a);
      if (name === 'plugin:log|log' && !(name in answers)) {
        const { level, message } = a as LogLine;
        logs.push({ level, message });
        return null;
      }
      const answer = answers[name];
      return typeof answer === 'function' ? (answer as (x: unknown) => unknown)(a) : answer;
    };
  }
  const fake = installFakeBridge(recorded);
  class RecordingChannel {
    onmessage: (m: unknown) => void = () => {};
    constructor() {
      channels.push(this);
    }
    toJSON() {
      return { __channel__: channels.indexOf(this) + 1 };
    }
  }
  window.__QM__!.Channel = RecordingChannel as unknown as NonNullable<Window['__QM__']>['Channel'];
  return Object.assign(fake, {
    logs,
    args,
    deliver(message: unknown) {
      channels[channels.length - 1]?.onmessage(message);
    }
  });
}
