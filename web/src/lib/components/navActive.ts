/** A navigation link is active while the current path starts with its target. */
export function isNavActive(pathname: string, href: string): boolean {
  return pathname.startsWith(href);
}
