// Pages are prerendered at build time and rendered only in the web view.
export const prerender = true;
export const ssr = false;
