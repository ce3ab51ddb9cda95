import '@testing-library/jest-dom/vitest';
import { cleanup, render, screen, waitFor, within } from '@testing-library/svelte';
import { type Component, createRawSnippet } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import Layout from '../../routes/+layout.svelte';
import { installFakeBridge, stubMatchMedia } from './fakeBridge.test-helpers';
import FailingPage from './FailingPage.test-helpers.svelte';
import { mountPage } from './route.test-helpers';

vi.mock('$app/state', () => ({ page: { url: new URL('http://app.localhost/projects'), status: 200 } }));

const children = createRawSnippet(() => ({ render: () => '<p>page content</p>' }));

beforeEach(() => {
  stubMatchMedia();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  delete window.__QM__;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('root layout', () => {
  it('shows the expert links only once expert mode has answered true', async () => {
    let answerExpert: (v: boolean) => void = () => {};
    const bridge = installFakeBridge({
      is_expert_mode: () => new Promise<boolean>((r) => (answerExpert = r)),
      update_check_policy: 'none',
      get_discovered_qm4200: []
    });
    render(Layout, { props: { children } });
    expect(screen.getByRole('link', { name: 'Projects' })).toBeInTheDocument();
    expect(screen.getByRole('link', { name: 'Settings' })).toBeInTheDocument();
    await waitFor(() => expect(bridge.calls).toContain('is_expert_mode'));
    expect(screen.queryByRole('link', { name: 'Factory reset' })).toBeNull();
    expect(screen.queryByRole('link', { name: 'Calibration' })).toBeNull();

    answerExpert(true);
    expect(await screen.findByRole('link', { name: 'Factory reset' })).toHaveAttribute('href', '/factory-reset');
    expect(screen.getByRole('link', { name: 'Calibration' })).toHaveAttribute('href', '/calibration');
    // The manifest read is the start-up's last step.
    await waitFor(() => expect(bridge.calls).toContain('fetch_server_firmware_manifest'));
    expect(bridge.calls.slice(0, 4)).toEqual([
      'listen qm4200-devices-updated',
      'is_expert_mode',
      'update_check_policy',
      'get_discovered_qm4200'
    ]);
  });

  it('keeps the expert links hidden when expert mode is off, and marks the current route', async () => {
    const bridge = installFakeBridge({
      is_expert_mode: false,
      update_check_policy: 'none',
      get_discovered_qm4200: []
    });
    render(Layout, { props: { children } });
    // The manifest read is the start-up's last step.
    await waitFor(() => expect(bridge.calls).toContain('fetch_server_firmware_manifest'));
    expect(screen.queryByRole('link', { name: 'Factory reset' })).toBeNull();
    expect(screen.getByRole('link', { name: 'Projects' })).toHaveAttribute('aria-current', 'page');
    expect(screen.getByRole('link', { name: 'Settings' })).not.toHaveAttribute('aria-current');
    // No device selected: no firmware dot, and the switcher says it is discovering.
    expect(screen.queryByLabelText('Firmware update available')).toBeNull();
    expect(screen.getByRole('combobox', { name: 'Select a device' })).toHaveTextContent('Discovering devices');
  });

  it('shows the content, the footer with version and commit, and the logo', async () => {
    installFakeBridge({ is_expert_mode: false, update_check_policy: 'none', get_discovered_qm4200: [] });
    const { container } = render(Layout, { props: { children } });
    expect(container.querySelector('#content')).toHaveTextContent('page content');
    const footer = container.querySelector('footer')!;
    expect(footer.textContent?.replace(/\s+/g, ' ').trim()).toMatch(/^About · v0\.5\.1 \((?:[0-9a-f]{7,}|unknown)\)$/);
    expect(screen.getByRole('link', { name: 'About' })).toHaveAttribute('href', '/about');
    expect(screen.getByRole('img', { name: 'Morvessa' })).toBeInTheDocument();
  });

  it('shows the error page inside the layout when a page fails while rendering', async () => {
    installFakeBridge({ is_expert_mode: false, update_check_policy: 'none', get_discovered_qm4200: [] });
    const error = vi.mocked(console.error);
    const { container } = mountPage(FailingPage as unknown as Component<Record<string, unknown>>, { layout: true });
    const content = container.querySelector('#content')!;
    expect(within(content as HTMLElement).getByRole('heading', { level: 1 })).toHaveTextContent('500');
    expect(content).toHaveTextContent('Internal Error');
    // The frame stays: header, navigation and footer.
    expect(screen.getByRole('link', { name: 'Projects' })).toBeInTheDocument();
    expect(screen.getByRole('link', { name: 'About' })).toBeInTheDocument();
    expect(error).toHaveBeenCalledWith(expect.any(TypeError));
  });

  it('survives a native side that answers garbage', async () => {
    const bridge = installFakeBridge({
      is_expert_mode: 'yes please',
      update_check_policy: 42,
      get_discovered_qm4200: { not: 'a list' }
    });
    render(Layout, { props: { children } });
    // The manifest read is the start-up's last step.
    await waitFor(() => expect(bridge.calls).toContain('fetch_server_firmware_manifest'));
    expect(screen.queryByRole('link', { name: 'Factory reset' })).toBeNull();
    expect(screen.getByText('page content')).toBeInTheDocument();
  });
});
