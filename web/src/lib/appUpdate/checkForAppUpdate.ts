// The application's own update check at start-up. Not wired to the updater yet: it never finds an update.

export interface AppUpdate {
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
}

/** Asks the update endpoint for a newer application; null when there is none. */
export async function checkForAppUpdate(): Promise<AppUpdate | null> {
  return null;
}
