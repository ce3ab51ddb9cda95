// The bench supply's state is unknown when its output could not be switched off as a page went away:
// the calibration page tells the operator as it comes up, or as soon as the native side finds out, and
// the notice stays until dismissed.
import { toast } from 'svelte-sonner';
import { invoke as nativeInvoke, listen as nativeListen, type UnlistenFn } from '$lib/ipc';

export const BENCH_NOTICE_EVENT = 'qm4200-bench-notice';

export interface BenchNoticeDeps {
  invoke<T>(name: string): Promise<T>;
  listen(event: string, handler: (text: unknown) => void): Promise<UnlistenFn>;
  warn(text: string): void;
}

const defaults: BenchNoticeDeps = {
  invoke: (name) => nativeInvoke(name),
  listen: (event, handler) => nativeListen(event, handler),
  // One notice at a time: told twice, it is shown once.
  warn: (text) => toast.warning(text, { id: BENCH_NOTICE_EVENT, duration: Number.POSITIVE_INFINITY })
};

export async function showBenchNotice(deps: Partial<BenchNoticeDeps> = {}): Promise<void> {
  const { invoke, listen, warn } = { ...defaults, ...deps };
  try {
    // Listening first: a notice set after the reading below still arrives.
    await listen(BENCH_NOTICE_EVENT, (text) => {
      if (typeof text === 'string' && text) warn(text);
    });
    const text = await invoke<string | null>('read_bench_notice');
    if (text) warn(text);
  } catch {
    // Without the native side there is no bench to tell of.
  }
}
