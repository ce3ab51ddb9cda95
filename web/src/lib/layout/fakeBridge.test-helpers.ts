// A fake native bridge for page tests: command answers by name, and the device-list event on demand.
import { vi } from 'vitest';
import type { Bridge } from '$lib/ipc';

export interface FakeBridge {
  calls: string[];
  answers: Record<string, unknown | ((args: unknown) => unknown)>;
  emit(event: string): void;
}

export function installFakeBridge(answers: FakeBridge['answers']): FakeBridge {
  const handlers = new Map<string, ((e: { event: string; payload: unknown }) => void)[]>();
  const fake: FakeBridge = {
    calls: [],
    answers,
    emit(event) {
      for (const h of handlers.get(event) ?? []) h({ event, payload: null });
    }
  };
  class Channel {
    onmessage: (m: unknown) => void = () => {};
    toJSON() {
      return { __channel__: 1 };
    }
  }
  const bridge: Bridge = {
    invoke: async (name, args) => {
      fake.calls.push(name);
      if (!(name in fake.answers)) throw `Command ${name} not found`;
      const answer = fake.answers[name];
      const value = typeof answer === 'function' ? await (answer as (a: unknown) => unknown)(args) : answer;
      if (value instanceof Error) throw value.message;
      return value;
    },
    Channel: Channel as unknown as Bridge['Channel'],
    listen: async (event, handler) => {
      fake.calls.push(`listen ${event}`);
      handlers.set(event, [...(handlers.get(event) ?? []), handler]);
      return () =>
        handlers.set(
          event,
          (handlers.get(event) ?? []).filter((h) => h !== handler)
        );
    }
  };
  window.__QM__ = bridge;
  return fake;
}

/** jsdom has no matchMedia; the theme watcher asks it for the system preference. */
export function stubMatchMedia(prefersDark = false): void {
  vi.stubGlobal(
    'matchMedia',
    vi.fn((query: string) => ({
      matches: prefersDark && query.includes('dark'),
      media: query,
      onchange: null,
      addEventListener: () => {},
      removeEventListener: () => {},
      addListener: () => {},
      removeListener: () => {},
      dispatchEvent: () => false
    }))
  );
}

/** bits-ui measures and scrolls elements, which jsdom does not lay out. */
export function stubLayoutObservers(): void {
  Element.prototype.scrollIntoView ??= () => {};
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
}
