import '@testing-library/jest-dom/vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { SessionState } from '$lib/stores/types';
import { openForCalibration } from './openForCalibration';
import { TakeoverQuestion } from './takeover.svelte';
import TakeoverDialog from './TakeoverDialog.svelte';

afterEach(cleanup);

const PROJECT: SessionState = { active: true, kind: 'project', label: 'hello-node', project: 'hello-node' };

function steps(
  state: () => Promise<SessionState>,
  live: SessionState | undefined,
  confirm: (h: SessionState) => Promise<boolean>
) {
  const open = vi.fn(async () => 'device');
  return {
    open,
    run: () => openForCalibration({ readState: state, liveHolder: () => live, confirmTakeover: confirm, open })
  };
}

describe('opening a device for calibration', () => {
  it.each<[string, () => Promise<SessionState>, SessionState | undefined, boolean | undefined, string | undefined]>([
    ['nobody holds it: no question', async () => ({ active: false }), PROJECT, undefined, 'device'],
    ['a holder, and the operator continues', async () => PROJECT, undefined, true, 'device'],
    ['a holder, and the operator declines', async () => PROJECT, undefined, false, undefined],
    [
      'the holder cannot be read: the last followed holder is asked about',
      async () => Promise.reject(new Error('404')),
      PROJECT,
      false,
      undefined
    ],
    [
      'the holder cannot be read and none was followed: no question',
      async () => Promise.reject(new Error('404')),
      undefined,
      undefined,
      'device'
    ]
  ])('%s', async (_, state, live, answer, result) => {
    const confirm = vi.fn(async () => answer ?? true);
    const { open, run } = steps(state, live, confirm);
    await expect(run()).resolves.toBe(result);
    expect(confirm).toHaveBeenCalledTimes(answer === undefined ? 0 : 1);
    if (answer !== undefined) expect(confirm).toHaveBeenCalledWith(PROJECT);
    expect(open).toHaveBeenCalledTimes(result === undefined ? 0 : 1);
  });

  it('fails with the failure of the open', async () => {
    const failure = new Error('connect ECONNREFUSED');
    await expect(
      openForCalibration({
        readState: async () => ({ active: false }),
        liveHolder: () => undefined,
        confirmTakeover: async () => true,
        open: () => Promise.reject(failure)
      })
    ).rejects.toBe(failure);
  });
});

describe('the takeover dialog', () => {
  const text = () => screen.getByTestId('takeover-dialog').textContent?.replace(/\s+/g, ' ') ?? '';

  it.each<[SessionState, string]>([
    [
      PROJECT,
      'This device is currently controlled by hello-node (project). Starting calibration takes exclusive control and stops the running project.'
    ],
    [
      { active: true, kind: 'remote', label: 'bench laptop' },
      'This device is currently controlled by bench laptop (remote). Starting calibration takes exclusive control.'
    ],
    [
      { active: true },
      'This device is currently controlled by another client (remote). Starting calibration takes exclusive control.'
    ]
  ])('names the holder %o', async (holder, sentence) => {
    const question = new TakeoverQuestion();
    render(TakeoverDialog, { question });
    const answer = question.ask(holder);
    await waitFor(() => expect(screen.getByText('Take exclusive control?')).toBeInTheDocument());
    expect(text()).toContain(sentence);
    expect(screen.getByTestId('takeover-dialog').querySelector('em')?.textContent).toBe(
      holder.label ?? 'another client'
    );
    await fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await expect(answer).resolves.toBe(true);
    await waitFor(() => expect(screen.queryByText('Take exclusive control?')).not.toBeInTheDocument());
  });

  it.each([
    ['Cancel', async () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))],
    ['Escape', async () => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' })],
    ['the close button', async () => fireEvent.click(screen.getByRole('button', { name: 'Close' }))]
  ])('answers no on %s', async (_, close) => {
    const question = new TakeoverQuestion();
    render(TakeoverDialog, { question });
    const answer = question.ask(PROJECT);
    await waitFor(() => expect(screen.getByText('Take exclusive control?')).toBeInTheDocument());
    await close();
    await expect(answer).resolves.toBe(false);
    expect(question.open).toBe(false);
  });
});
