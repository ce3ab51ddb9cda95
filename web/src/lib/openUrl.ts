import { invoke } from './ipc';

/** Hands a URL to the system (its default handler, or the named program) and waits for the answer. */
export async function openUrl(url: string, withProgram?: string): Promise<void> {
  await invoke('plugin:opener|open_url', withProgram === undefined ? { url } : { url, with: withProgram });
}
