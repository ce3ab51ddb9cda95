// The bench supply's state is unknown when its output could not be switched off as a page before this
// one went away (or the window closed): the operator is told when the calibration page comes up, and the
// notice stays until dismissed.
import { toast } from 'svelte-sonner';
import { invoke as nativeInvoke } from '$lib/ipc';

export async function showBenchNotice(
  invoke: <T>(name: string) => Promise<T> = nativeInvoke,
  warn: (text: string) => void = (text) => toast.warning(text, { duration: Number.POSITIVE_INFINITY })
): Promise<void> {
  try {
    const text = await invoke<string | null>('read_bench_notice');
    if (text) warn(text);
  } catch {
    // Without the native side there is no bench to tell of.
  }
}
