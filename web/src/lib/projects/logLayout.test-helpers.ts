// jsdom lays nothing out. For the log box's tests this gives it the layout a browser would: the box is
// 320 px high, every row one 16 px line, and the box scrolls within its content, with a scroll event
// for every move.
export const BOX_PX = 320;
export const ROW_PX = 16;

const isBox = (element: Element) => element.getAttribute('data-slot') === 'log-box';
const isRow = (element: Element) => element.hasAttribute('data-index');

/** Installs the layout; returns what takes it away again. */
export function installLogLayout(): () => void {
  const scrollTops = new WeakMap<Element, number>();
  const contentHeight = (box: HTMLElement) =>
    Number.parseFloat((box.firstElementChild as HTMLElement | null)?.style.height ?? '') || 0;
  const scrollHeight = (element: HTMLElement) => (isBox(element) ? Math.max(contentHeight(element), BOX_PX) : 0);
  const properties: Record<string, PropertyDescriptor> = {
    clientHeight: {
      get: function (this: HTMLElement) {
        return isBox(this) ? BOX_PX : 0;
      }
    },
    clientWidth: {
      get: function (this: HTMLElement) {
        return isBox(this) ? 700 : 0;
      }
    },
    offsetHeight: {
      get: function (this: HTMLElement) {
        return isRow(this) ? ROW_PX : 0;
      }
    },
    scrollHeight: {
      get: function (this: HTMLElement) {
        return scrollHeight(this);
      }
    },
    scrollTop: {
      get: function (this: HTMLElement) {
        return scrollTops.get(this) ?? 0;
      },
      set: function (this: HTMLElement, value: number) {
        const top = Math.min(Math.max(0, value), Math.max(0, scrollHeight(this) - BOX_PX));
        if (top === (scrollTops.get(this) ?? 0)) return;
        scrollTops.set(this, top);
        this.dispatchEvent(new Event('scroll'));
      }
    }
  };
  const own = HTMLElement.prototype;
  const originals = Object.keys(properties).map((name) => [name, Object.getOwnPropertyDescriptor(own, name)] as const);
  for (const [name, descriptor] of Object.entries(properties)) {
    Object.defineProperty(own, name, { ...descriptor, configurable: true });
  }
  return () => {
    for (const [name, original] of originals) {
      if (original) Object.defineProperty(own, name, original);
      else delete (own as unknown as Record<string, unknown>)[name];
    }
  };
}
