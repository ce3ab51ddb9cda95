// Release notes and dates as the update dialog shows them.
import DOMPurify from 'dompurify';
import { marked } from 'marked';

/** Markdown (GitHub flavour, single line breaks kept as spaces) to HTML without executable content. */
export function releaseNotesHtml(markdown: string): string {
  const html = marked.parse(markdown, { gfm: true, breaks: false, async: false });
  return DOMPurify.sanitize(html);
}

/** "July 22, 2026"; a text that is no date is shown as it stands. */
export function releaseDateText(date: string): string {
  const parsed = new Date(date);
  if (Number.isNaN(parsed.getTime())) return date;
  return parsed.toLocaleDateString('en-US', { year: 'numeric', month: 'long', day: 'numeric' });
}
