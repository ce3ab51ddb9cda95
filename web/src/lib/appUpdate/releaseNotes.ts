// Release notes and dates as the update dialog shows them.
import DOMPurify, { type DOMPurify as Purifier } from 'dompurify';
import { marked } from 'marked';

// The notes come from the update host: besides scripts, nothing in them may restyle the page, collect
// input, or make the web view fetch anything. Images may only carry their own data. HTML only: SVG and
// MathML reference resources in too many places (paint, masks, filters, markers, uses, style sheets).
const NOTES_RULES = {
  USE_PROFILES: { html: true },
  FORBID_TAGS: [
    'style',
    'form',
    'input',
    'button',
    'select',
    'textarea',
    'option',
    'optgroup',
    'datalist',
    'output',
    'fieldset',
    'audio',
    'video',
    'source',
    'track',
    'picture'
  ],
  FORBID_ATTR: ['style', 'srcset', 'poster', 'background', 'action', 'formaction']
};
const LOADING_ATTRIBUTES = ['src', 'href', 'xlink:href'];
const OWN_DATA = /^data:image\//i;
const URL_REFERENCE = /url\s*\(\s*(['"]?)([^'")]*)\1\s*\)/gi;

// An attribute value that names a resource by url(...) other than an image it carries itself.
function referencesAnything(value: string): boolean {
  if (!/url\s*\(/i.test(value)) return false;
  const references = [...value.matchAll(URL_REFERENCE)];
  return references.length === 0 || references.some((m) => !OWN_DATA.test(m[2].trim()));
}

let purifier: Purifier | undefined;

// One purifier of our own, so its hook does not change how anything else is sanitised.
function notesPurifier(): Purifier {
  if (purifier) return purifier;
  purifier = DOMPurify(window);
  purifier.addHook('afterSanitizeAttributes', (node) => {
    for (const { name, value } of [...node.attributes]) {
      if (referencesAnything(value)) node.removeAttribute(name);
    }
    const tag = node.nodeName.toLowerCase();
    if (tag === 'a') return;
    for (const name of LOADING_ATTRIBUTES) {
      const value = node.getAttribute(name);
      if (value !== null && !OWN_DATA.test(value.trim())) node.removeAttribute(name);
    }
    if (tag === 'img' && !node.hasAttribute('src')) node.remove();
  });
  return purifier;
}

/** Markdown (GitHub flavour, single line breaks kept as spaces) to HTML without executable content. */
export function releaseNotesHtml(markdown: string): string {
  const html = marked.parse(markdown, { gfm: true, breaks: false, async: false });
  return notesPurifier().sanitize(html, NOTES_RULES);
}

// A calendar date, optionally with a time of day and its offset (RFC 3339 and its common relaxations).
const DATE_FORM =
  /^(\d{4})-(\d{2})-(\d{2})(?:[T ]\d{2}:\d{2}(?::\d{2}(?:\.\d{1,9})?)?(?:\s?(?:Z|[+-]\d{2}:?\d{2}))?)?$/i;

/** "July 22, 2026"; undefined for a text that is no date, which is then shown nowhere. */
export function releaseDateText(date: string): string | undefined {
  const form = DATE_FORM.exec(date.trim());
  if (!form) return undefined;
  const [year, month, day] = form.slice(1, 4).map(Number) as [number, number, number];
  // The calendar must know the day: Date would roll 2026-02-30 over into March.
  const calendar = new Date(Date.UTC(year, month - 1, day));
  if (calendar.getUTCFullYear() !== year || calendar.getUTCMonth() !== month - 1 || calendar.getUTCDate() !== day) {
    return undefined;
  }
  // A date alone is that calendar day; a time of day is shown on the day it falls on here.
  const hasTime = date.trim().length > 10;
  const parsed = hasTime ? new Date(date.trim().replace(' ', 'T')) : calendar;
  const shown = Number.isNaN(parsed.getTime()) ? calendar : parsed;
  return shown.toLocaleDateString('en-US', {
    year: 'numeric',
    month: 'long',
    day: 'numeric',
    ...(shown === calendar ? { timeZone: 'UTC' } : {})
  });
}
