import { redirect } from '@sveltejs/kit';

// "/" forwards to the projects page, both as the start page and inside the running interface.
export const load = () => {
  redirect(307, '/projects');
};
