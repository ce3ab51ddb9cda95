import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

// One build stamp per build: the config is loaded more than once (prerendering loads it again in a
// child process), and the page shells and scripts only fit together when every load names one version.
process.env.QM_PAGES_BUILD_STAMP ??= String(Date.now());

// Each build tree names a pages folder (QM_PAGES_OUT) and a work folder (QM_PAGES_WORK) of its own, so
// two builds at once never mix their files; `npm run build` by hand uses build/ and .svelte-kit/.
const pages = process.env.QM_PAGES_OUT || 'build';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    // Every page is prerendered into the pages folder and embedded into the program; there is no page
    // server.
    adapter: adapter({ pages, assets: pages, fallback: undefined, strict: true }),
    outDir: process.env.QM_PAGES_WORK || '.svelte-kit',
    // The simulated device and bench instruments, for the page tests that share the rig's jig model.
    alias: { $rig: '../tests/rig/src' },
    version: { name: process.env.QM_PAGES_BUILD_STAMP }
  }
};

export default config;
