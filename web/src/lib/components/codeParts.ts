/** How a one-line code sample is coloured: "npm" as a keyword and the rest, or the whole text. */
export type CodeParts = { keyword: 'npm'; rest: string } | { keyword: null; rest: string };

export function splitCode(code: string): CodeParts {
  const match = /^npm +([^\n]+)$/.exec(code);
  if (match && match[1].trim() !== '') return { keyword: 'npm', rest: match[1] };
  return { keyword: null, rest: code };
}
