import '@testing-library/jest-dom/vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { stubMatchMedia } from '$lib/layout/fakeBridge.test-helpers';
import { licenses } from '../../routes/about/licenses';
import { deviceStore } from '$lib/stores/deviceStore.svelte';
import CodeBlock from './CodeBlock.svelte';
import StepperHarness from './StepperHarness.test-helpers.svelte';
import { mountRoute } from '$lib/layout/route.test-helpers';

beforeEach(() => {
  stubMatchMedia();
  // jsdom has no Web Animations; transitions end at once here.
  Element.prototype.animate ??= function () {
    const animation = { onfinish: null as null | (() => void), cancel() {}, finish() {}, currentTime: 0 };
    queueMicrotask(() => animation.onfinish?.());
    return animation as unknown as Animation;
  };
});
afterEach(() => {
  cleanup();
  deviceStore.selected = undefined;
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('StepperStep', () => {
  it('collapses by itself when it becomes checked, and stays open once the user opens it', async () => {
    const props = $state({ checked: false, collapsed: false });
    render(StepperHarness, { props });
    expect(screen.getByText('Upload')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /step/ })).toBeNull();

    props.checked = true;
    await waitFor(() => expect(props.collapsed).toBe(true));
    expect(screen.getByText('Uploaded')).toBeInTheDocument();
    await fireEvent.click(screen.getByRole('button', { name: 'Expand step' }));
    expect(props.collapsed).toBe(false);
    await Promise.resolve();
    expect(props.collapsed).toBe(false);
    expect(screen.getByText('step body')).toBeInTheDocument();

    // Checked anew: it collapses again.
    props.checked = false;
    await Promise.resolve();
    props.checked = true;
    await waitFor(() => expect(props.collapsed).toBe(true));
  });

  it('never shows the chevron without content', async () => {
    const props = $state({ checked: true, withContent: false, collapsed: false });
    render(StepperHarness, { props });
    expect(screen.queryByRole('button')).toBeNull();
    expect(props.collapsed).toBe(false);
  });
});

describe('CodeBlock', () => {
  it('copies the whole code and says so for two seconds; a failed write changes nothing', async () => {
    const writeText = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error('denied'));
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    vi.useFakeTimers();
    render(CodeBlock, { code: 'npm  run start' });
    const button = screen.getByRole('button', { name: 'Copy to clipboard' });
    expect(screen.getByText('npm')).toBeInTheDocument();
    expect(screen.getByText('run start')).toBeInTheDocument();
    await fireEvent.click(button);
    await vi.advanceTimersByTimeAsync(0);
    expect(writeText).toHaveBeenCalledWith('npm  run start');
    expect(screen.getByRole('button', { name: 'Copied!' })).toBeInTheDocument();
    await vi.advanceTimersByTimeAsync(2000);
    expect(screen.getByRole('button', { name: 'Copy to clipboard' })).toBeInTheDocument();
    await fireEvent.click(screen.getByRole('button', { name: 'Copy to clipboard' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.getByRole('button', { name: 'Copy to clipboard' })).toBeInTheDocument();
  });
});

describe('about page', () => {
  it('lists the nine licences in order, none open, and opening one closes the other', async () => {
    mountRoute('/about');
    expect(screen.getByRole('heading', { name: 'Licenses' })).toBeInTheDocument();
    const triggers = screen.getAllByRole('button');
    expect(triggers.map((t) => t.textContent?.trim())).toEqual([
      'fmt',
      'spdlog',
      'glaze',
      'magic_enum',
      'Boost',
      'cpptrace',
      'cpp-httplib',
      'lvgl',
      'Zstandard'
    ]);
    expect(triggers.every((t) => t.getAttribute('aria-expanded') === 'false')).toBe(true);
    await fireEvent.click(triggers[4]);
    expect(await screen.findByText(/Boost Software License - Version 1\.0/)).toBeInTheDocument();
    await fireEvent.click(triggers[0]);
    await waitFor(() => expect(triggers[4]).toHaveAttribute('aria-expanded', 'false'));
    expect(triggers[0]).toHaveAttribute('aria-expanded', 'true');
    expect(screen.getByRole('link', { name: /licenses/ })).toHaveAttribute('target', '_blank');
  });

  it('carries whole licence texts', () => {
    const byName = Object.fromEntries(licenses.map((l) => [l.name, l.text]));
    for (const mit of ['glaze', 'magic_enum', 'cpptrace', 'cpp-httplib', 'spdlog']) {
      expect(byName[mit]).toMatch(/^(The )?MIT License/);
      expect(byName[mit]).toContain('THE SOFTWARE IS PROVIDED "AS IS"');
    }
    expect(byName.fmt).toContain('Optional exception to the license');
    expect(byName.Zstandard).toContain('GNU GENERAL PUBLIC LICENSE');
    expect(byName.Zstandard).toContain('END OF TERMS AND CONDITIONS');
    expect(byName.lvgl).toContain('MIT licence');
  });
});

describe('panel page', () => {
  it('shows the hint without a device and only title and description with one', async () => {
    mountRoute('/panel');
    expect(screen.getByText('Panel view')).toBeInTheDocument();
    expect(screen.getByText('Live view of the front panel')).toBeInTheDocument();
    expect(screen.getByText('Select a device to access all features')).toBeInTheDocument();
    deviceStore.selected = { info: { hostname: 'x' } } as unknown as typeof deviceStore.selected;
    await waitFor(() => expect(screen.queryByText('Select a device to access all features')).toBeNull());
  });
});
