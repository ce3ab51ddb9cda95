import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

// One build stamp per build: the config is loaded more than once (prerendering loads it again in a
// child process), and the page shells and scripts only fit together when every load names one version.
process.env.QM_PAGES_BUILD_STAMP ??= String(Date.now());

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    // Every page is prerendered into build/ and embedded into the program; there is no page server.
    adapter: adapter({ pages: 'build', assets: 'build', fallback: undefined, strict: true }),
    version: { name: process.env.QM_PAGES_BUILD_STAMP }
  }
};

export default config;
