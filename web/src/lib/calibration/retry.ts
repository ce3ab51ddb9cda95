// A view of an opened device through which every call of every sub-client is made a second time when
// it fails, so one lost or late answer does not end a calibration run. A stop request, and the two
// answers that say the session is gone, are passed on at once: asking again cannot help. A call that
// still fails is handed, with its name ("gpio.analog(3).read()"), to `onFailure`, which gives the error
// the run sees.
import { DeviceApiError } from '$lib/device/errors';

const NOT_RETRIED = new Set(['DEVICE_NOT_OPEN', 'ACCESS_REVOKED']);

function isThenable(value: unknown): value is PromiseLike<unknown> {
  return typeof (value as { then?: unknown } | null)?.then === 'function';
}

function isObject(value: unknown): value is object {
  return typeof value === 'object' && value !== null;
}

export interface RetryOptions {
  onFailure?: (call: string, error: unknown) => unknown;
}

function argumentText(value: unknown): string {
  return ['number', 'string', 'boolean'].includes(typeof value) ? JSON.stringify(value) : '…';
}

export function withCalibrationRetry<T extends object>(device: T, signal: AbortSignal, options: RetryOptions = {}): T {
  const failed = async (call: string, error: unknown): Promise<never> => {
    throw options.onFailure ? await options.onFailure(call, error) : error;
  };
  const objects = new WeakMap<object, object>();
  const functions = new WeakMap<object, WeakMap<(...args: unknown[]) => unknown, unknown>>();

  const retryable = (error: unknown) =>
    !signal.aborted && !(error instanceof DeviceApiError && NOT_RETRIED.has(error.code));

  // A value a call gave back directly: objects are wrapped so their calls are retried too; promises
  // and what they deliver pass unchanged.
  const settled = (value: unknown, path: string): unknown =>
    isObject(value) && !isThenable(value) ? wrapObject(value, path) : value;

  function wrapFunction(owner: object, fn: (...args: unknown[]) => unknown, path: string): unknown {
    let perOwner = functions.get(owner);
    if (!perOwner) functions.set(owner, (perOwner = new WeakMap()));
    const known = perOwner.get(fn);
    if (known) return known;
    const wrapped = function (this: unknown, ...args: unknown[]): unknown {
      const call = `${path}(${args.map(argumentText).join(', ')})`;
      const again = () => settled(fn.apply(owner, args), call);
      let first: unknown;
      try {
        first = fn.apply(owner, args);
      } catch (error) {
        if (!retryable(error)) throw error;
        return again();
      }
      if (isThenable(first)) {
        return Promise.resolve(first)
          .catch((error: unknown) => {
            if (!retryable(error)) throw error;
            return again();
          })
          .catch((error: unknown) => failed(call, error));
      }
      return settled(first, call);
    };
    perOwner.set(fn, wrapped);
    return wrapped;
  }

  function wrapObject(target: object, path: string): object {
    const known = objects.get(target);
    if (known) return known;
    const proxy = new Proxy(target, {
      get(obj, key) {
        // The real object as receiver: getters and private fields need it.
        const value: unknown = Reflect.get(obj, key, obj);
        const own = Reflect.getOwnPropertyDescriptor(obj, key);
        // A fixed member must read as itself (a proxy may not disguise it).
        if (own && !own.configurable && !own.writable && !own.get) return value;
        const member = path === '' ? String(key) : `${path}.${String(key)}`;
        if (typeof value === 'function') return wrapFunction(obj, value as (...args: unknown[]) => unknown, member);
        if (isObject(value) && !isThenable(value)) return wrapObject(value, member);
        return value;
      }
    });
    objects.set(target, proxy);
    return proxy;
  }

  return wrapObject(device, '') as T;
}
