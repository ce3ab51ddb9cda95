/**
 * Behaviour switches for tests. Set at start (CLI flags or a JSON config) and changed at run time through
 * the control API.
 */

/** A scripted answer for requests that match `method` (optional) and `path` (relative to /v0; `*` at the
 * end matches any rest). */
export interface Rule {
  method?: string;
  path: string;
  /** Wait this long before handling (or before the scripted action). */
  delayMs?: number;
  /** drop: close the connection without answering; stall: never answer; stall-body: send the head (status
   * `respond.status`, default 200) and the start of a JSON body (`respond.text`, default a cut-off record),
   * then never finish; hold: wait until the test releases it (POST /control/rules/release), then answer as
   * the device would. */
  action?: 'drop' | 'stall' | 'stall-body' | 'hold';
  /** Answer with this instead of the device's own answer. `json` is sent as JSON text, `text` as is. */
  respond?: { status?: number; json?: unknown; text?: string; contentType?: string };
  /** Apply to this many matching requests, then expire (unlimited when absent). */
  times?: number;
}

export interface Knobs {
  /** Firmware without control sessions and without the event resource (both answer 404). */
  oldFirmware: boolean;
  /** Refuse WebSocket upgrades of /v0/events (the attempt is counted, then answered 503). */
  refuseEvents: boolean;
  /** I/O changes (com, gpio, hmi, power, relays) need a valid session header; without one: DEVICE_NOT_OPEN. */
  requireSession: boolean;
  /** How long the device stays away on a reboot or factory reset. */
  rebootDownMs: number;
  /** Delay between accepting a reboot and going away. */
  rebootDelayMs: number;
  /** After a reboot that installed firmware, the boot reads "pending" for this long, then "confirmed". */
  bootConfirmAfterMs: number;
  /** "unknown" or "pending" keeps the boot unconfirmed for ever (a failed boot). */
  bootOutcome: 'confirmed' | 'pending' | 'unknown';
  /** How long an installation takes (progress advances in five steps). */
  installDurationMs: number;
  /** What moves an installation on: "time" (five steps over installDurationMs), "status-reads" (one step
   * per status read, so the fifth read finds it finished) or "never" (it stays at its first step). */
  installPace: 'time' | 'status-reads' | 'never';
  /** What moves a reboot or factory reset on: "time" (rebootDelayMs, then away for rebootDownMs), or
   * "control": the device stays up on its old boot until POST /control/down, and away until POST /control/up. */
  rebootPace: 'time' | 'control';
  /** When set, the boot of newly installed firmware reads "pending" for this many status reads and
   * "confirmed" from the next one on, in place of bootConfirmAfterMs; changing it holds or frees a
   * pending boot at its next read. */
  bootConfirmAfterReads: number | null;
  /** Update status records leave out `boot`, as a firmware that does not report its boot does. */
  statusOmitsBoot: boolean;
  /** An installation ends "failed" with this error when set. */
  installError: string | null;
  /** Version reported for an uploaded bundle whose bytes carry no "version=" header line. */
  bundleVersion: string;
  /** How the factory reset request is answered: answer (202), drop (connection closed), stall (no answer). */
  factoryResetAnswer: 'answer' | 'drop' | 'stall';
  /** Interval of the log lines a running project writes. */
  logIntervalMs: number;
  /** Project records leave out the members the API marks optional (ports, command, mode), as a device
   * may, so a client's defaults for them are seen. */
  projectsOmitOptional: boolean;
  /** Current through relay 0 (A) and load resistance on the DUT supply (ohms). */
  relay0Current: number;
  dutLoadOhms: number;
  rules: Rule[];
}

export function defaultKnobs(): Knobs {
  return {
    oldFirmware: false,
    refuseEvents: false,
    requireSession: false,
    rebootDownMs: 2000,
    rebootDelayMs: 200,
    bootConfirmAfterMs: 3000,
    bootOutcome: 'confirmed',
    installDurationMs: 2500,
    installPace: 'time',
    rebootPace: 'time',
    bootConfirmAfterReads: null,
    statusOmitsBoot: false,
    installError: null,
    bundleVersion: '0.6.0',
    factoryResetAnswer: 'answer',
    logIntervalMs: 1000,
    projectsOmitOptional: false,
    relay0Current: 0,
    dutLoadOhms: 100,
    rules: []
  };
}

/** Finds the first rule for a request and uses up one of its `times`. */
export function takeRule(knobs: Knobs, method: string, path: string): Rule | undefined {
  const index = knobs.rules.findIndex((rule) => ruleMatches(rule, method, path));
  if (index < 0) return undefined;
  const rule = knobs.rules[index]!;
  if (rule.times !== undefined) {
    rule.times -= 1;
    if (rule.times <= 0) knobs.rules.splice(index, 1);
  }
  return rule;
}

function ruleMatches(rule: Rule, method: string, path: string): boolean {
  if (rule.method && rule.method.toUpperCase() !== method) return false;
  if (rule.path.endsWith('*')) return path.startsWith(rule.path.slice(0, -1));
  return rule.path === path;
}
