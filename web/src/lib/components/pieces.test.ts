import '@testing-library/jest-dom/vitest';
import { cleanup, render, screen } from '@testing-library/svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { splitCode } from './codeParts';
import { buttonVariants } from './ui/button/variants';
import { cn } from './ui/cn';
import { isNavActive } from './navActive';
import SelectDeviceHint from './SelectDeviceHint.svelte';
import SettingRow from './SettingRow.svelte';

afterEach(() => cleanup());

describe('NavLink activity', () => {
  it.each([
    ['/projects', '/projects', true],
    ['/projects/x', '/projects', true],
    ['/projects', '/settings', false],
    ['/', '/projects', false]
  ])('path %s with link %s: %s', (path, href, active) => {
    expect(isNavActive(path, href)).toBe(active);
  });
});

describe('code sample colouring', () => {
  it.each([
    ['npm  run start', { keyword: 'npm', rest: 'run start' }],
    ['npm install', { keyword: 'npm', rest: 'install' }],
    ['npm', { keyword: null, rest: 'npm' }],
    ['npm ', { keyword: null, rest: 'npm ' }],
    ['npx foo', { keyword: null, rest: 'npx foo' }],
    ['npm run\nx', { keyword: null, rest: 'npm run\nx' }],
    ['ssh root@10.0.0.2', { keyword: null, rest: 'ssh root@10.0.0.2' }]
  ])('%j', (code, parts) => {
    expect(splitCode(code)).toEqual(parts);
  });
});

describe('class lists', () => {
  // A class the caller passes replaces the variant's conflicting one instead of competing with it.
  it.each([
    [{ size: 'sm' as const, class: 'px-1' }, 'px-1', 'px-3'],
    [{ variant: 'ghost' as const, class: 'hover:bg-muted' }, 'hover:bg-muted', 'hover:bg-accent'],
    [{ class: 'h-7' }, 'h-7', 'h-9']
  ])('button %j', (props, kept, dropped) => {
    const classes = buttonVariants(props).split(' ');
    expect(classes).toContain(kept);
    expect(classes).not.toContain(dropped);
  });

  it('cn lets the later of two conflicting classes win', () => {
    expect(cn('px-2 text-sm', false, 'px-4')).toBe('text-sm px-4');
  });
});

describe('SelectDeviceHint', () => {
  it('shows the hint only without a device', () => {
    const { rerender } = render(SelectDeviceHint, { devicePresent: false });
    expect(screen.getByText('Select a device to access all features')).toBeInTheDocument();
    rerender({ devicePresent: true });
    expect(screen.queryByText('Select a device to access all features')).toBeNull();
  });
});

describe('SettingRow', () => {
  it('shows placeholders while loading: setting variant has a description bar and a button block', () => {
    const { container } = render(SettingRow, { title: 'Time', description: 'd', loading: true });
    expect(container.querySelectorAll('[data-slot=skeleton]')).toHaveLength(4);
    expect(screen.queryByText('Time')).toBeNull();
  });

  it('shows one content bar in the info variant while loading', () => {
    const { container } = render(SettingRow, { title: 'Device', variant: 'info', loading: true });
    expect(container.querySelectorAll('[data-slot=skeleton]')).toHaveLength(3);
  });

  it('shows title and description in the setting variant', () => {
    render(SettingRow, { title: 'Dark mode', description: 'Switch between light and dark mode' });
    expect(screen.getByText('Dark mode')).toBeInTheDocument();
    expect(screen.getByText('Switch between light and dark mode')).toBeInTheDocument();
  });
});
