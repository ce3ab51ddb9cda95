/** A version's leading "x.y.z" (1.4.2-rc1 gives 1.4.2), or the whole text when it has none. */
export function leadingVersion(text: string): string {
  const match = /^[0-9]+\.[0-9]+\.[0-9]+/.exec(text);
  return match ? match[0] : text;
}

/** The three numbers of a version; 0.0.0 for a text without them. */
export function parseVersion(text: string): [number, number, number] {
  const match = /^([0-9]+)\.([0-9]+)\.([0-9]+)/.exec(leadingVersion(text));
  return match ? [Number(match[1]), Number(match[2]), Number(match[3])] : [0, 0, 0];
}

/** True when version a is strictly newer than b, major number first. */
export function isNewerVersion(a: string, b: string): boolean {
  const x = parseVersion(a);
  const y = parseVersion(b);
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] > y[i];
  return false;
}
