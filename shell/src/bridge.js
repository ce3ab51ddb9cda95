// The page side of the IPC bridge, added to every page of the app before its own scripts run.
// window.__QM__.invoke(name, args) calls a native command; every call settles exactly once, with the
// command's JSON result or with one text.
(() => {
  if (window.__QM__) return;
  const token = '@QM_BRIDGE_TOKEN@';
  // The native side drops a longer message unread, so a call above it is refused here, with an answer.
  const messageLimit = Number('@QM_BRIDGE_MESSAGE_LIMIT@');
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qm;
  // Answers meant for an earlier document of this view carry another page id and are ignored.
  const words = new Uint32Array(2);
  crypto.getRandomValues(words);
  const page = words[0].toString(16) + words[1].toString(16);

  const pending = new Map();
  const channels = new Map();
  let nextCall = 1;
  let nextChannel = 1;

  class Channel {
    #id;
    constructor(onmessage) {
      this.#id = nextChannel++;
      this.onmessage = typeof onmessage === 'function' ? onmessage : null;
      channels.set(this.#id, this);
    }
    get id() {
      return this.#id;
    }
    // Stops delivery to this channel.
    close() {
      channels.delete(this.#id);
    }
    toJSON() {
      return { __channel__: this.#id };
    }
  }

  function describe(error) {
    return error instanceof Error ? error.message : String(error);
  }

  // The size the native side sees (UTF-8); only texts that could be above the limit are encoded.
  function oversize(text) {
    if (text.length * 3 <= messageLimit) return 0;
    const bytes = text.length > messageLimit ? text.length : new TextEncoder().encode(text).length;
    return bytes > messageLimit ? bytes : 0;
  }

  function invoke(name, args) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      const message = { token, page, id, cmd: name };
      let text;
      try {
        if (args instanceof Uint8Array) message.bytes = Array.from(args);
        else if (args !== undefined) message.args = args;
        text = JSON.stringify(message);
      } catch (error) {
        reject(`invalid IPC arguments for ${String(name)}: ${describe(error)}`);
        return;
      }
      if (!handler) {
        reject('IPC is not available in this page');
        return;
      }
      const size = oversize(text);
      if (size) {
        reject(`IPC message for ${name} is too large: ${size} bytes, the limit is ${messageLimit} bytes`);
        return;
      }
      pending.set(id, { resolve, reject });
      try {
        handler.postMessage(text);
      } catch (error) {
        pending.delete(id);
        reject(`IPC message not sent: ${describe(error)}`);
      }
    });
  }

  async function listen(event, onEvent) {
    const channel = new Channel((message) => onEvent(message));
    let eventId;
    try {
      eventId = await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: channel });
    } catch (error) {
      channel.close();
      throw error;
    }
    return () => {
      channel.close();
      invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
    };
  }

  const deliver = Object.freeze({
    settle(forPage, id, ok, value) {
      if (forPage !== page) return;
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(value);
      else call.reject(value);
    },
    channel(forPage, id, message) {
      if (forPage !== page) return;
      const channel = channels.get(id);
      if (!channel || typeof channel.onmessage !== 'function') return;
      try {
        channel.onmessage(message);
      } catch (error) {
        console.error('channel handler failed', error);
      }
    }
  });

  Object.defineProperty(window, '__QM_IPC__', { value: deliver });
  Object.defineProperty(window, '__QM__', { value: Object.freeze({ invoke, listen, Channel }), enumerable: true });
})();
