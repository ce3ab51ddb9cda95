import { error } from '@sveltejs/kit';

// Any path without a page of its own shows the error page inside the running interface. The build
// writes one placeholder shell for this route; its load only runs in the web view.
export const entries = () => [{ rest: '__not-found' }];

export const load = () => {
  error(404, 'Not Found');
};
