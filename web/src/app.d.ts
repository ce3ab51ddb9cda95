// See https://svelte.dev/docs/kit/types#app.d.ts
declare global {
  const __APP_VERSION__: string;
  const __APP_COMMIT__: string;
  /** The distribution host of this build (the build setting QM_UPDATE_HOST). */
  const __QM_DISTRIBUTION_HOST__: string;
  namespace App {}
}

export {};
