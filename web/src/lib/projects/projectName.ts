// A device may name a project with any length of text. Laying out a very long word costs the web view
// seconds, so the page draws at most this many characters of it; the whole name stays in the row's
// tooltip.
export const SHOWN_NAME_CHARS = 120;

/** The name as the page draws it: whole when short, else its start and an ellipsis. */
export function shownName(name: string): string {
  if (name.length <= SHOWN_NAME_CHARS) return name;
  // Never cut a surrogate pair in two.
  const cut = Array.from(name.slice(0, SHOWN_NAME_CHARS + 1))
    .slice(0, SHOWN_NAME_CHARS - 1)
    .join('');
  return `${cut}…`;
}
