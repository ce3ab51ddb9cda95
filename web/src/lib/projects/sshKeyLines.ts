// The public keys dialog's text, one SSH key per line.
/** The text's keys: its lines, trimmed, without empty ones. */
export function keyLines(text: string): string[] {
  return text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
}
