// The root layout's part in the update: the check only under the "boot" policy, and the dialog it opens.
import '@testing-library/jest-dom/vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { createRawSnippet } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import Layout from '../../routes/+layout.svelte';
import { stubMatchMedia } from '$lib/layout/fakeBridge.test-helpers';
import { installUpdateBridge } from './appUpdate.test-helpers';

vi.mock('$app/state', () => ({ page: { url: new URL('http://app.localhost/projects'), status: 200 } }));

const children = createRawSnippet(() => ({ render: () => '<p>page content</p>' }));
const offer = { rid: 1, version: '0.6.0', currentVersion: '0.5.1', rawJson: {} };

beforeEach(() => {
  stubMatchMedia();
  Element.prototype.scrollIntoView ??= () => {};
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  delete window.__QM__;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function start(policy: string, check: unknown) {
  const bridge = installUpdateBridge({
    is_expert_mode: false,
    update_check_policy: policy,
    get_discovered_qm4200: [],
    'plugin:updater|check': check,
    'plugin:resources|close': null
  });
  render(Layout, { props: { children } });
  return bridge;
}

describe('update at start-up', () => {
  it('does not check and writes nothing about updates under the policy "none"', async () => {
    const bridge = start('none', offer);
    // The manifest read is the start-up's last step.
    await waitFor(() => expect(bridge.calls).toContain('fetch_server_firmware_manifest'));
    expect(bridge.calls).not.toContain('plugin:updater|check');
    expect(bridge.logs).toEqual([]);
    expect(console.log).not.toHaveBeenCalledWith('Checking for updates...');
  });

  it('checks before the first device list and logs one Info line when the check fails', async () => {
    const bridge = start('boot', new Error('Failed to reach the update endpoint: refused'));
    await waitFor(() => expect(bridge.calls).toContain('get_discovered_qm4200'));
    expect(bridge.calls.indexOf('plugin:updater|check')).toBeLessThan(bridge.calls.indexOf('get_discovered_qm4200'));
    expect(bridge.logs).toEqual([
      { level: 3, message: 'Failed to check for updates: Failed to reach the update endpoint: refused' }
    ]);
    expect(screen.queryByText('Update Available')).toBeNull();
  });

  it('opens the dialog for a found update; once closed it stays closed', async () => {
    const bridge = start('boot', offer);
    expect(await screen.findByText('Update Available')).toBeInTheDocument();
    await waitFor(() => expect(bridge.calls).toContain('get_discovered_qm4200'));
    await fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    await waitFor(() => expect(screen.queryByText('Update Available')).toBeNull());
    bridge.emit('qm4200-devices-updated');
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.queryByText('Update Available')).toBeNull();
    expect(bridge.calls.filter((c) => c === 'plugin:updater|check')).toHaveLength(1);
  });
});
