// See https://svelte.dev/docs/kit/types#app.d.ts
declare global {
  const __APP_VERSION__: string;
  const __APP_COMMIT__: string;
  namespace App {}
}

export {};
