// Links meant to leave the app (target "_blank", or opened with Ctrl or Shift) go to the system's URL
// handler instead of the web view.
(() => {
  const external = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
    const link = event.composedPath().find((node) => node instanceof Element && node.localName === 'a');
    if (!link) return;
    const href = link.href instanceof SVGAnimatedString ? link.href.animVal : link.href;
    if (!href) return;
    const target = link.target instanceof SVGAnimatedString ? link.target.animVal : link.target;
    if (target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(href, document.baseURI);
    } catch {
      return;
    }
    if (!external.has(url.protocol)) return;
    event.preventDefault();
    window.__QM__.invoke('plugin:opener|open_url', { url: url.href }).catch((error) => {
      console.error('could not open link', error);
    });
  });
})();
