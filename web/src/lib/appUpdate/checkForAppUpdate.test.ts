import { afterEach, describe, expect, it } from 'vitest';
import { errorText, messageOf } from './appLog';
import { installUpdateBridge } from './appUpdate.test-helpers';
import { checkForAppUpdate } from './checkForAppUpdate';

const offer = {
  rid: 4,
  version: '0.6.0',
  currentVersion: '0.5.1',
  date: '2026-07-22T10:00:00Z',
  body: '## Changes',
  rawJson: { version: '0.6.0', url: 'https://example.invalid/p' }
};

afterEach(() => {
  delete window.__QM__;
});

describe('checkForAppUpdate', () => {
  it('returns the offered update and logs it at Info', async () => {
    const bridge = installUpdateBridge({ 'plugin:updater|check': offer });
    const update = await checkForAppUpdate();
    expect(update).toMatchObject({
      version: '0.6.0',
      currentVersion: '0.5.1',
      date: '2026-07-22T10:00:00Z',
      body: '## Changes',
      rawJson: offer.rawJson
    });
    expect(bridge.logs).toEqual([{ level: 3, message: 'Update available: 0.6.0 from 2026-07-22T10:00:00Z' }]);
  });

  it.each([
    ['nothing newer', null, 'No updates available'],
    [
      'a failed check',
      new Error('Failed to reach the update endpoint https://u.invalid/x: timeout'),
      'Failed to check for updates: Failed to reach the update endpoint https://u.invalid/x: timeout'
    ]
  ])('returns null after %s, with one Info line', async (_, answer, line) => {
    const bridge = installUpdateBridge({ 'plugin:updater|check': answer });
    expect(await checkForAppUpdate()).toBeNull();
    expect(bridge.logs).toEqual([{ level: 3, message: line }]);
  });

  it('passes the position of the code that wrote each line as its location', async () => {
    const bridge = installUpdateBridge({ 'plugin:updater|check': null });
    await checkForAppUpdate();
    const [line] = bridge.args['plugin:log|log'] as { location?: string }[];
    expect(line.location).toMatch(/checkForAppUpdate\.ts(\?[^:]*)?:\d+:\d+$/);
  });

  it('still answers when the log cannot be written', async () => {
    installUpdateBridge({ 'plugin:updater|check': null, 'plugin:log|log': new Error('log gone') });
    const quiet = console.error;
    console.error = () => {};
    try {
      expect(await checkForAppUpdate()).toBeNull();
    } finally {
      console.error = quiet;
    }
  });

  it('downloads through the plug-in with its resource id and a channel, and releases the resource', async () => {
    const bridge = installUpdateBridge({
      'plugin:updater|check': offer,
      'plugin:updater|download_and_install': null,
      'plugin:resources|close': null
    });
    const update = await checkForAppUpdate();
    const events: unknown[] = [];
    const running = update!.downloadAndInstall!((e) => events.push(e));
    bridge.deliver({ event: 'Started', data: { contentLength: 10 } });
    await running;
    const sent = bridge.args['plugin:updater|download_and_install'][0] as {
      rid: number;
      onEvent: { toJSON(): unknown };
    };
    expect(sent.rid).toBe(4);
    expect(sent.onEvent.toJSON()).toEqual({ __channel__: 1 });
    expect(events).toEqual([{ event: 'Started', data: { contentLength: 10 } }]);
    await update!.close!();
    expect(bridge.args['plugin:resources|close']).toEqual([{ rid: 4 }]);
  });
});

describe('error texts', () => {
  it.each([
    [new Error('disk full'), 'disk full', 'disk full'],
    [{ message: 'from an object' }, 'from an object', 'from an object'],
    ['plain text', undefined, 'plain text'],
    [42, undefined, '42']
  ])('%j has message %j and text %j', (error, message, text) => {
    expect(messageOf(error)).toBe(message);
    expect(errorText(error)).toBe(text);
  });
});
