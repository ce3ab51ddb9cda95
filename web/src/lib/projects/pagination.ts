// Fixed-size pages of the projects table.
export const PAGE_SIZE = 10;

export function pageCount(total: number): number {
  return Math.max(1, Math.ceil(total / PAGE_SIZE));
}

export function pageRows<T>(rows: readonly T[], page: number): T[] {
  return rows.slice(page * PAGE_SIZE, (page + 1) * PAGE_SIZE);
}

/** "idle" shows as "Idle"; a record without a state as "Unknown". */
export function statusText(state: string | undefined): string {
  const text = state ?? 'unknown';
  return text.charAt(0).toUpperCase() + text.slice(1);
}
