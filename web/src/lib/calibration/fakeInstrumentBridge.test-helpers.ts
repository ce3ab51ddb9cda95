// A fake native bridge for the instrument commands: records every invoke with its arguments, answers
// with null or a given result, and fails chosen invocations with a given error text.
import { installFakeBridge } from '$lib/layout/fakeBridge.test-helpers';

export interface RecordedCall {
  name: string;
  args?: Record<string, unknown>;
}

/** Returns the error text to fail this call with, or undefined to let it succeed. */
export type FailRule = (args: Record<string, unknown> | undefined) => string | undefined;

export interface FakeInstrumentBridge {
  calls: RecordedCall[];
  /** Results by command name; a function is called with the arguments. Absent commands answer null. */
  results: Record<string, unknown>;
  /** Failures by command name: a fixed text, or a rule deciding per call. */
  failures: Record<string, string | FailRule>;
  /** The calls of one command, in order. */
  callsOf(name: string): RecordedCall[];
  /** Relay steps as "open 48", "close 10", "set 49 true", "openAll". */
  relaySteps(): string[];
}

export function installFakeInstrumentBridge(): FakeInstrumentBridge {
  const fake: FakeInstrumentBridge = {
    calls: [],
    results: {},
    failures: {},
    callsOf: (name) => fake.calls.filter((c) => c.name === name),
    relaySteps: () =>
      fake.calls.flatMap((c) => {
        const a = c.args ?? {};
        switch (c.name) {
          case 'relay_board_open':
            return [`open ${a.relay}`];
          case 'relay_board_close':
            return [`close ${a.relay}`];
          case 'relay_board_set':
            return [`set ${a.relay} ${a.closed}`];
          case 'relay_board_open_all':
            return ['openAll'];
          default:
            return [];
        }
      })
  };
  // The page tests' bridge supplies channels and events; only the invoke is ours.
  installFakeBridge({});
  window.__QM__!.invoke = async (name, args) => {
    const recorded = args === undefined ? { name } : { name, args: { ...(args as Record<string, unknown>) } };
    fake.calls.push(recorded);
    const failure = fake.failures[name];
    const text = typeof failure === 'function' ? failure(recorded.args) : failure;
    if (text !== undefined) throw text;
    const result = fake.results[name];
    return typeof result === 'function' ? (result as (a: unknown) => unknown)(recorded.args) : (result ?? null);
  };
  return fake;
}
