import '@testing-library/jest-dom/vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, stubMatchMedia, stubLayoutObservers } from '$lib/layout/fakeBridge.test-helpers';
import DeviceSwitcher from './DeviceSwitcher.svelte';
import EarlyRevisionDialog from './EarlyRevisionDialog.svelte';
import SessionBanner from './SessionBanner.svelte';
import { dismissedEarlyRevisions } from './dismissedEarlyRevisions.svelte';

const dev = (hostname: string, serial: string) => ({
  host: `${hostname}.local:8080`,
  info: { model: 'QM4200', hostname, serial_number: serial, firmware_version: '0.5.0' }
});

beforeEach(() => {
  stubMatchMedia();
  stubLayoutObservers();
});
afterEach(() => {
  cleanup();
  dismissedEarlyRevisions.clear();
  delete window.__QM__;
  vi.unstubAllGlobals();
});

describe('SessionBanner', () => {
  it.each([
    [
      { active: true, kind: 'remote' as const, label: 'interface calibration' },
      'This device is controlled by interface calibration (remote)'
    ],
    [{ active: true }, 'This device is controlled by ()']
  ])('reads %j', (state, text) => {
    render(SessionBanner, { state });
    expect(screen.getByTestId('session-banner').textContent?.replace(/\s+/g, ' ').trim()).toBe(text);
  });

  it.each([[undefined], [{ active: false, label: 'x' }]])('is hidden for %j', (state) => {
    render(SessionBanner, { state });
    expect(screen.queryByTestId('session-banner')).toBeNull();
  });
});

describe('DeviceSwitcher', () => {
  it("chooses the list's first device by itself and lists devices sorted, with the booting group", async () => {
    const a = dev('alpha', '7305519000200');
    const b = dev('beta', '7305519000100');
    let selected: typeof a | undefined;
    const { rerender } = render(DeviceSwitcher, {
      props: {
        devices: [a, b],
        bootingDevices: [{ ips: [], hostname: 'gamma-booting', port: 8080 }],
        get selected() {
          return selected;
        },
        set selected(v) {
          selected = v;
        }
      }
    });
    // The choice is the list's first device, whatever the display order.
    await waitFor(() => expect(selected).toBe(a));
    void rerender;
    const trigger = screen.getByRole('combobox', { name: 'Select a device' });
    expect(trigger).toHaveAttribute('id', 'device-switcher-trigger');
    await fireEvent.click(trigger);
    // Shown sorted by display name: #000100 (beta) comes before #000200 (alpha).
    const entries = await screen.findAllByText(/^QM4200 #/, { selector: '[data-slot=command-item] span' });
    expect(entries.map((e) => e.textContent)).toEqual(['QM4200 #000100', 'QM4200 #000200']);
    expect(screen.getByText('Booting')).toBeInTheDocument();
    expect(screen.getByText('gamma-booting').closest('[data-slot=command-item]')).toHaveAttribute('data-disabled');
    expect(screen.getByPlaceholderText('Search device...')).toBeInTheDocument();
  });

  it('switches on a click, gives the focus back and tells onSelect', async () => {
    const a = dev('alpha', '7305519000100');
    const b = dev('beta', '7305519000200');
    let selected: typeof a | undefined = a;
    const onSelect = vi.fn();
    render(DeviceSwitcher, {
      props: {
        devices: [a, b],
        onSelect,
        get selected() {
          return selected;
        },
        set selected(v) {
          selected = v;
        }
      }
    });
    const trigger = screen.getByRole('combobox', { name: 'Select a device' });
    expect(trigger).toHaveTextContent('QM4200 #000100');
    await fireEvent.click(trigger);
    await fireEvent.click(await screen.findByText('QM4200 #000200'));
    await waitFor(() => expect(onSelect).toHaveBeenCalledWith(b));
    expect(selected).toBe(b);
    expect(document.activeElement).toBe(trigger);
  });

  it('marks the selected device after a re-announcement gave every device a fresh object', async () => {
    const names = ['alpha', 'beta', 'gamma', 'delta'];
    const fresh = () => names.map((name, i) => dev(name, `730551900010${i}`));
    const props = $state({ devices: fresh(), selected: undefined as ReturnType<typeof dev> | undefined });
    props.selected = props.devices[2];
    render(DeviceSwitcher, { props });
    // The list is rebuilt; the selection still holds the object of the earlier list.
    props.devices = fresh();
    await fireEvent.click(screen.getByRole('combobox', { name: 'Select a device' }));
    await screen.findAllByText(/^QM4200 #/, { selector: '[data-slot=command-item] span' });
    const marked = Array.from(document.querySelectorAll<HTMLElement>('[data-device-entry]')).map((entry) => ({
      name: entry.dataset.deviceEntry,
      checked: entry.querySelector('svg')?.classList.contains('opacity-100'),
      highlighted: entry.classList.contains('bg-accent/60')
    }));
    expect(marked).toEqual([
      { name: 'QM4200 #000100', checked: false, highlighted: false },
      { name: 'QM4200 #000101', checked: false, highlighted: false },
      { name: 'QM4200 #000102', checked: true, highlighted: true },
      { name: 'QM4200 #000103', checked: false, highlighted: false }
    ]);
  });

  it('clears the choice when the list empties, and says it is discovering', async () => {
    const a = dev('alpha', '7305519000100');
    const props = $state({ devices: [a] as (typeof a)[], selected: a as typeof a | undefined });
    render(DeviceSwitcher, { props });
    props.devices = [];
    await waitFor(() => expect(props.selected).toBeUndefined());
    expect(screen.getByRole('combobox')).toHaveTextContent('Discovering devices');
  });
});

describe('EarlyRevisionDialog', () => {
  it('warns about an early serial until dismissed, and not again for it this run', async () => {
    const bridge = installFakeBridge({ 'plugin:opener|open_url': null });
    const early = dev('old', '7305519000007');
    const props = $state({ device: early as ReturnType<typeof dev> | undefined });
    render(EarlyRevisionDialog, { props });
    expect(await screen.findByText(/early hardware revision/)).toBeInTheDocument();

    const links = screen.getAllByRole('link', { name: 'support@morvessa.invalid' });
    await fireEvent.click(links[0]);
    await waitFor(() => expect(bridge.calls).toEqual(['plugin:opener|open_url']));

    await fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(screen.getByText(/early hardware revision/)).toBeInTheDocument();

    await fireEvent.click(screen.getByRole('button', { name: 'I understand, hide this message' }));
    await waitFor(() => expect(screen.queryByText(/early hardware revision/)).toBeNull());

    props.device = dev('new', '7305519000100');
    props.device = early;
    await Promise.resolve();
    expect(screen.queryByText(/early hardware revision/)).toBeNull();

    props.device = dev('other-old', '7305519000003');
    expect(await screen.findByText(/early hardware revision/)).toBeInTheDocument();
  });
});
