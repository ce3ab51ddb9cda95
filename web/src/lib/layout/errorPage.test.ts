import '@testing-library/jest-dom/vitest';
import { cleanup, render, screen } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';

const page = vi.hoisted(() => ({ status: 404, error: { message: 'Not Found' } as { message: string } | null }));
vi.mock('$app/state', () => ({ page }));

import ErrorPage from '../../routes/+error.svelte';
import { handleError } from '../../hooks.client';
import { mountRoute } from './route.test-helpers';

afterEach(() => cleanup());

describe('error page', () => {
  it.each([
    [404, 'Not Found'],
    [500, 'Internal Error']
  ])('shows %i and %s', (status, message) => {
    page.status = status;
    page.error = { message };
    render(ErrorPage);
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent(String(status));
    expect(screen.getByText(message)).toBeInTheDocument();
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
