// What every per-project dialog does with its device: read what it shows when it opens, then send one
// change at a time, each failure told in an error toast. A change waits for a read of this opening that
// worked, so text left from an earlier opening never overwrites what the device holds.
import { untrack } from 'svelte';
import { toast } from 'svelte-sonner';
import { errorDisplayText, type Device } from '$lib/device';

/** The device a dialog works on: the one its project's row was read from. */
export type DialogDevice = Pick<Device, 'host' | 'management'>;

export interface DialogWorkOptions<T> {
  /** Whether the dialog is open; every opening starts afresh. */
  open: () => boolean;
  /** Clears what the dialog shows, at every opening before anything is read. */
  reset?: () => void;
  /** Reads what the dialog shows; without it the dialog is ready at once. */
  read?: () => Promise<T>;
  /** Shows what `read` gave (only an answer of the current opening). */
  show?: (value: T) => void;
}

export class DialogWork<T = void> {
  /** What the dialog shows was read at this opening (dialogs that read nothing are always loaded). */
  loaded = $state(false);
  loading = $state(false);
  busy = $state(false);
  #opening = 0;
  readonly #options: DialogWorkOptions<T>;

  /** Call while the dialog component is set up: it follows `open` from then on. */
  constructor(options: DialogWorkOptions<T>) {
    this.#options = options;
    this.loaded = options.read === undefined;
    // Only opening reloads: a record replaced by an event while open keeps the user's edits.
    $effect(() => {
      if (options.open()) untrack(() => void this.#opened());
    });
  }

  /** Nothing runs, and what a change would replace was read: the change may be sent. */
  get ready(): boolean {
    return this.loaded && !this.loading && !this.busy;
  }

  async #opened(): Promise<void> {
    const opening = ++this.#opening;
    this.#options.reset?.();
    const { read, show } = this.#options;
    if (!read) return;
    this.loaded = false;
    this.loading = true;
    try {
      const value = await read();
      if (opening !== this.#opening) return;
      show?.(value);
      this.loaded = true;
    } catch (error) {
      if (opening === this.#opening) toast.error(errorDisplayText(error));
    } finally {
      if (opening === this.#opening) this.loading = false;
    }
  }

  /** Sends one change when ready; true when the device took it (its success toast then shown). */
  async change(send: () => Promise<unknown>, success: string): Promise<boolean> {
    if (!this.ready) return false;
    this.busy = true;
    try {
      await send();
      toast.success(success);
      return true;
    } catch (error) {
      toast.error(errorDisplayText(error));
      return false;
    } finally {
      this.busy = false;
    }
  }
}
