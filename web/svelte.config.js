import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    // Every page is prerendered into build/ and embedded into the program; there is no page server.
    adapter: adapter({ pages: 'build', assets: 'build', fallback: undefined, strict: true }),
    version: { name: String(Date.now()) }
  }
};

export default config;
