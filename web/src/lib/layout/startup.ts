import type { AppUpdate } from '$lib/appUpdate/checkForAppUpdate';
import type { UnlistenFn } from '$lib/ipc';

/** The device timer's period. */
export const DEVICE_TICK_MS = 1000;

export interface StartupDeps {
  invoke<T>(name: string): Promise<T>;
  listen(event: string, handler: () => void): Promise<UnlistenFn>;
  checkForAppUpdate(): Promise<AppUpdate | null>;
  rediscover(): Promise<void>;
  fetchFirmwareManifest(): Promise<void>;
  retryBooting(): Promise<void>;
  checkHealth(): Promise<void>;
  setExpert(expert: boolean): void;
  /** Called with an update the check found; opening its dialog must not hold up the start-up. */
  offerUpdate(update: AppUpdate): void;
}

/** Runs one start-up step; a failure is logged and the next step still runs. */
async function step(name: string, work: () => Promise<void>): Promise<void> {
  try {
    await work();
  } catch (error) {
    console.error(`[qm4200:startup] ${name} failed:`, error);
  }
}

/**
 * The interface's start-up, one step after the other: expert mode, the update-check policy (and the
 * update check when it is "boot"), the first device list, the firmware manifest; then the device timer,
 * and from then on every device-list event reads the list again. Resolves with the function that stops
 * the timer and the event.
 *
 * The event is subscribed to before all that, because the native side tells of a change only once: a
 * device found after the first reading of the list and before a later subscription would never be
 * read. Until the timer runs, a delivery only marks the list as changed; it is read once then.
 */
export async function startInterface(deps: StartupDeps): Promise<() => void> {
  let stopped = false;
  let started = false;
  let changedWhileStarting = false;
  let timer: ReturnType<typeof setInterval> | undefined;
  let unlisten: UnlistenFn | undefined;
  const stop = () => {
    stopped = true;
    if (timer !== undefined) clearInterval(timer);
    unlisten?.();
    timer = undefined;
    unlisten = undefined;
  };
  const readList = () => void step('device list', () => deps.rediscover());

  await step('device-list event', async () => {
    unlisten = await deps.listen('qm4200-devices-updated', () => {
      if (stopped) return;
      if (started) readList();
      else changedWhileStarting = true;
    });
  });
  await step('expert mode', async () => deps.setExpert((await deps.invoke<boolean>('is_expert_mode')) === true));
  await step('update check', async () => {
    const policy = await deps.invoke<string>('update_check_policy');
    if (policy !== 'boot') return;
    console.log('Checking for updates...');
    const update = await deps.checkForAppUpdate();
    if (update) deps.offerUpdate(update);
  });
  // A change before this reading is in it.
  changedWhileStarting = false;
  await step('device list', () => deps.rediscover());
  await step('firmware manifest', () => deps.fetchFirmwareManifest());

  timer = setInterval(() => {
    void (async () => {
      await step('booting retry', () => deps.retryBooting());
      await step('health check', () => deps.checkHealth());
    })();
  }, DEVICE_TICK_MS);
  started = true;
  if (changedWhileStarting) readList();
  return stop;
}
