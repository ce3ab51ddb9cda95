import '@testing-library/jest-dom/vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { stubMatchMedia, stubLayoutObservers } from '$lib/layout/fakeBridge.test-helpers';
import AppUpdateDialog from './AppUpdateDialog.svelte';
import { installUpdateBridge, type UpdateBridge } from './appUpdate.test-helpers';
import { checkForAppUpdate, type AppUpdate } from './checkForAppUpdate';

const offer = {
  rid: 9,
  version: '0.6.0',
  currentVersion: '0.5.1',
  date: '2026-07-22T10:00:00Z',
  body: '## Changes\n\n- faster *start*\n- `code` here\nsame line',
  rawJson: {}
};

beforeEach(() => {
  stubMatchMedia();
  stubLayoutObservers();
});
afterEach(() => {
  cleanup();
  delete window.__QM__;
  vi.unstubAllGlobals();
});

/** The bridge, the update its check returns, and the dialog showing it. */
async function showDialog(answers: Record<string, unknown> = {}, fields: Partial<typeof offer> = {}) {
  const bridge = installUpdateBridge({
    'plugin:updater|check': { ...offer, ...fields },
    'plugin:resources|close': null,
    'plugin:process|restart': null,
    ...answers
  });
  const update = (await checkForAppUpdate())!;
  bridge.logs.length = 0;
  const onClose = vi.fn();
  render(AppUpdateDialog, { props: { updateInfo: update, open: true, onClose } });
  await screen.findByText('Update Available');
  return { bridge, update, onClose };
}

/** A download the test finishes by hand. */
function pendingDownload() {
  let finish: (v: unknown) => void = () => {};
  let fail: (e: unknown) => void = () => {};
  const answer = () =>
    new Promise((resolve, reject) => {
      finish = resolve;
      fail = reject;
    });
  return { answer, finish: () => finish(null), fail: (e: unknown) => fail(e) };
}

const text = (testId: string) => screen.getByTestId(testId).textContent?.replace(/\s+/g, ' ').trim();

describe('AppUpdateDialog', () => {
  it('shows the version, the release date in long form and the rendered notes', async () => {
    await showDialog();
    expect(text('app-update-dialog')).toContain('Version 0.6.0 is now available (released July 22, 2026)');
    expect(screen.getByText('Release Notes:')).toBeInTheDocument();
    const notes = screen.getByTestId('release-notes');
    expect(notes.querySelector('h2')?.textContent).toBe('Changes');
    expect([...notes.querySelectorAll('li')].map((li) => li.textContent)).toEqual([
      'faster start',
      'code here\nsame line'
    ]);
    expect(notes.querySelector('em')?.textContent).toBe('start');
    expect(notes.querySelector('code')?.textContent).toBe('code');
    expect(notes.querySelector('br')).toBeNull();
  });

  it.each([
    ['a text that is no date', 'next week'],
    [
      'a date with a forged log line behind it',
      '2026-07-22\n2026-07-22 10:00:00.000 ERROR [qm4200_interface_lib] forged'
    ],
    ['a lone number', '1'],
    ['a month that does not exist', '2026-13-01'],
    ['a day that does not exist', '2026-02-30']
  ])('shows no release date for %s', async (_what, date) => {
    await showDialog({}, { date });
    expect(text('app-update-dialog')).toContain('Version 0.6.0 is now available');
    expect(text('app-update-dialog')).not.toContain('released');
  });

  it('leaves out the notes box and the release date when the update has neither', async () => {
    await showDialog({}, { body: undefined, date: undefined });
    expect(screen.queryByText('Release Notes:')).toBeNull();
    expect(text('app-update-dialog')).toContain('Version 0.6.0 is now available');
    expect(text('app-update-dialog')).not.toContain('released');
  });

  it('shows release notes without their executable content', async () => {
    const hits = vi.fn();
    (window as unknown as { hit: () => void }).hit = hits;
    await showDialog(
      {},
      {
        body: 'Hi <script>window.hit()</script>\n\n<img src="data:image/png;base64,broken" onerror="window.hit()">\n\n[link](javascript:window.hit())'
      }
    );
    const notes = screen.getByTestId('release-notes');
    expect(notes.querySelector('script')).toBeNull();
    expect(notes.querySelector('img')?.getAttribute('onerror')).toBeNull();
    expect(notes.innerHTML).not.toContain('javascript:');
    expect(notes.textContent).toContain('Hi');
    await new Promise((r) => setTimeout(r, 20));
    expect(hits).not.toHaveBeenCalled();
  });

  it('installs with the percent of the announced size, then restarts', async () => {
    const download = pendingDownload();
    const { bridge } = await showDialog({ 'plugin:updater|download_and_install': download.answer });
    await fireEvent.click(screen.getByRole('button', { name: 'Install Now' }));
    expect(await screen.findByText('Downloading update...')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Installing...' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Later' })).toBeDisabled();
    expect(screen.queryByRole('button', { name: 'Close' })).toBeNull();

    const steps: [unknown, string][] = [
      [{ event: 'Started', data: { contentLength: 300 } }, '0%'],
      [{ event: 'Progress', data: { chunkLength: 100 } }, '33%'],
      [{ event: 'Progress', data: { chunkLength: 101 } }, '67%'],
      [{ event: 'Progress', data: { chunkLength: 99 } }, '100%'],
      [{ event: 'Finished' }, '100%']
    ];
    for (const [event, percent] of steps) {
      bridge.deliver(event);
      expect(await screen.findByText(percent)).toBeInTheDocument();
    }
    expect(bridge.calls).not.toContain('plugin:process|restart');
    download.finish();
    await waitFor(() => expect(bridge.calls).toContain('plugin:process|restart'));
  });

  it('keeps the percent at 0 until the end when the size is not announced', async () => {
    const download = pendingDownload();
    const { bridge } = await showDialog({ 'plugin:updater|download_and_install': download.answer });
    await fireEvent.click(screen.getByRole('button', { name: 'Install Now' }));
    bridge.deliver({ event: 'Started', data: {} });
    bridge.deliver({ event: 'Progress', data: { chunkLength: 5000 } });
    expect(await screen.findByText('0%')).toBeInTheDocument();
    bridge.deliver({ event: 'Finished' });
    expect(await screen.findByText('100%')).toBeInTheDocument();
  });

  it('ignores every close request while installing', async () => {
    const download = pendingDownload();
    const { onClose } = await showDialog({ 'plugin:updater|download_and_install': download.answer });
    await fireEvent.click(screen.getByRole('button', { name: 'Install Now' }));
    await screen.findByText('Downloading update...');
    await fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    await fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByText('Update Available')).toBeInTheDocument();
  });

  it.each([
    ['Escape', async () => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' })],
    ['Later', async () => fireEvent.click(screen.getByRole('button', { name: 'Later' }))],
    ['the close button', async () => fireEvent.click(screen.getByRole('button', { name: 'Close' }))]
  ])('closes through onClose with %s and releases the update', async (_, close) => {
    const { bridge, onClose } = await showDialog();
    await close();
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(bridge.args['plugin:resources|close']).toEqual([{ rid: 9 }]);
  });

  it('shows "Failed to install update" for a plain text failure and logs the text at Error', async () => {
    const download = pendingDownload();
    const { bridge } = await showDialog({ 'plugin:updater|download_and_install': download.answer });
    await fireEvent.click(screen.getByRole('button', { name: 'Install Now' }));
    bridge.deliver({ event: 'Started', data: { contentLength: 10 } });
    bridge.deliver({ event: 'Progress', data: { chunkLength: 5 } });
    await screen.findByText('50%');
    download.fail("The update's signature is invalid: the signature does not match the file");
    expect(await screen.findByRole('alert')).toHaveTextContent('Failed to install update');
    expect(bridge.logs).toEqual([
      { level: 5, message: "The update's signature is invalid: the signature does not match the file" }
    ]);
    expect(screen.queryByText('Downloading update...')).toBeNull();
    expect(screen.getByRole('button', { name: 'Install Now' })).toBeEnabled();
    expect(screen.getByRole('button', { name: 'Later' })).toBeEnabled();
    expect(bridge.calls).not.toContain('plugin:process|restart');

    // A second try starts again from 0%.
    await fireEvent.click(screen.getByRole('button', { name: 'Install Now' }));
    expect(await screen.findByText('0%')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows the message of a failure that carries one', async () => {
    const update: AppUpdate = {
      version: '0.6.0',
      currentVersion: '0.5.1',
      downloadAndInstall: async () => {
        throw new Error('No space left on device');
      }
    };
    const bridge = installUpdateBridge({});
    render(AppUpdateDialog, { props: { updateInfo: update, open: true, onClose: () => {} } });
    await fireEvent.click(await screen.findByRole('button', { name: 'Install Now' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('No space left on device');
    expect(bridge.logs).toEqual([{ level: 5, message: 'No space left on device' }]);
  });

  it('offers nothing to install without an update', async () => {
    installUpdateBridge({});
    render(AppUpdateDialog, { props: { updateInfo: null, open: true, onClose: () => {} } });
    expect(await screen.findByRole('button', { name: 'Install Now' })).toBeDisabled();
  });
});
