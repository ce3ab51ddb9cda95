// Mounts a route the way SvelteKit's client router does: its page (and, on request, the root layout
// around it) with the props the router really passes. A page that gives `data`, `form` or `params` a
// default never sees it: the router always passes them, `form` as null.
import { render } from '@testing-library/svelte';
import type { Component } from 'svelte';
import Layout from '../../routes/+layout.svelte';
import RouteTree from './RouteTree.test-helpers.svelte';

type Props = Record<string, unknown>;
type PageLoad = (event: { params: Record<string, string>; url: URL }) => unknown;

const pages = import.meta.glob<Component<Props>>('../../routes/**/+page.svelte', { eager: true, import: 'default' });
const loads = import.meta.glob<{ load?: PageLoad }>('../../routes/**/+page.ts', { eager: true });

const ROUTES = '../../routes';
const REST = `${ROUTES}/[...rest]`;

/** The route directory that serves `path`, and its parameters. */
function resolve(path: string): { dir: string; params: Record<string, string> } {
  const dir = `${ROUTES}${path.replace(/\/$/, '')}`;
  if (`${dir}/+page.svelte` in pages && !dir.includes('[')) return { dir, params: {} };
  return { dir: REST, params: { rest: path.replace(/^\//, '') } };
}

export interface MountOptions {
  /** Render the root layout around the page, as the real program does. */
  layout?: boolean;
  /** Test doubles given to the page besides the router's props. */
  props?: Props;
}

/**
 * Runs the route's load (if it has one) and mounts its page. A failing load throws, as the router would
 * then show the error page instead. The routes' loads answer at once, so this does too.
 */
export function mountRoute(path: string, options: MountOptions = {}) {
  const { dir, params } = resolve(path);
  const url = new URL(`http://app.localhost${path}`);
  const loaded = loads[`${dir}/+page.ts`]?.load?.({ params, url }) ?? null;
  if (loaded instanceof Promise) throw new Error(`${path}: a load that waits is not mounted here`);
  // The router merges the layouts' and the page's load results into one object; none of our layouts loads.
  const layoutData = {};
  const pageData = { ...layoutData, ...(loaded as object | null) };
  return mountPage(pages[`${dir}/+page.svelte`], { ...options, params, layoutData, pageData });
}

/** Mounts any page component as the router would mount a route's page (the route table aside). */
export function mountPage(
  page: Component<Props>,
  options: MountOptions & { params?: Record<string, string>; layoutData?: object; pageData?: object } = {}
) {
  const { params = {}, layoutData = {}, pageData = {} } = options;
  return render(RouteTree, {
    props: {
      layout: options.layout ? (Layout as unknown as Component<Props>) : undefined,
      page,
      layoutProps: { data: layoutData, form: null, params },
      pageProps: { data: pageData, form: null, params, ...options.props }
    }
  });
}
