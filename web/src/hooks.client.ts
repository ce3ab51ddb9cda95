import type { HandleClientError } from '@sveltejs/kit';

// A failure while loading a page is logged here; the error page shows only status and message.
export const handleError: HandleClientError = ({ error }) => {
  console.error(error);
};
