import '@testing-library/jest-dom/vitest';
import { isHttpError } from '@sveltejs/kit';
import { cleanup, render, screen } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';

const page = vi.hoisted(() => ({ status: 404, error: { message: 'Not Found' } as { message: string } | null }));
vi.mock('$app/state', () => ({ page }));

import ErrorPage from '../../routes/+error.svelte';
import { load as loadUnknownPath } from '../../routes/[...rest]/+page';
import { handleError } from '../../hooks.client';
import { mountRoute } from './route.test-helpers';

afterEach(() => cleanup());

// What the router makes of a failed load, by SvelteKit's documented rule: an HTTP error keeps its
// status and body; anything else is a 500 whose error is what handleError returns, or
// { message: 'Internal Error' } when it returns nothing.
async function routerOutcome(failingLoad: () => unknown): Promise<{ status: number; error: { message: string } }> {
  try {
    failingLoad();
  } catch (failure) {
    if (isHttpError(failure)) return { status: failure.status, error: failure.body };
    const status = 500;
    const message = 'Internal Error';
    const error = (await handleError({ error: failure, event: {} as never, status, message })) ?? { message };
    return { status, error: error as { message: string } };
  }
  throw new Error('the load did not fail');
}

describe('error page', () => {
  it.each([
    ['a path without a route', 404, 'Not Found', () => loadUnknownPath()],
    [
      'an unexpected failure while loading',
      500,
      'Internal Error',
      () => {
        throw new Error('page module failed');
      }
    ]
  ])('%s shows %i and %s', async (_case, status, message, failingLoad) => {
    const console_error = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      const outcome = await routerOutcome(failingLoad);
      page.status = outcome.status;
      page.error = outcome.error;
      render(ErrorPage);
      expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent(String(status));
      expect(screen.getByText(message)).toBeInTheDocument();
      // The failure itself goes to the console, never onto the page.
      expect(document.body).not.toHaveTextContent('page module failed');
    } finally {
      console_error.mockRestore();
    }
  });

  it.each(['/nowhere', '/projects/extra', '/factory-reset/x/y'])('answers %s with 404 Not Found', (path) => {
    expect(() => mountRoute(path)).toThrow(expect.objectContaining({ status: 404, body: { message: 'Not Found' } }));
  });

  it('logs an unexpected failure and adds nothing of its own', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const failure = new Error('page module failed');
    const result = await handleError({
      error: failure,
      event: {} as never,
      status: 500,
      message: 'Internal Error'
    });
    expect(result).toBeUndefined();
    expect(error).toHaveBeenCalledWith(failure);
    error.mockRestore();
  });
});
