import { SvelteSet } from 'svelte/reactivity';

/** Serial numbers whose early-revision warning the user has hidden, for this run only. */
export const dismissedEarlyRevisions = new SvelteSet<string>();
