
if (globalThis.__nuvDisplayRun) return;
const report = globalThis.__nuvLayerDisplay;
if (typeof report !== 'function') return;
globalThis.__nuvDisplayRun = true;
const stringify = JSON.stringify, later = setTimeout.bind(window);
const send = (message) => report(stringify(message));
const top = window === window.top;
const elementOf = (node) => node && (node.nodeType === 1 ? node : node.parentElement);

// The status line: the link under the pointer.
let hovered = '';
const hover = (url) => {
  if (url === hovered) return;
  hovered = url;
  send({kind: 'hover', url});
};
const linkOf = (node) => {
  const el = elementOf(node);
  const link = el && el.closest('a[href], area[href]');
  return link ? link.href : '';
};
window.addEventListener('mouseover', (event) => {
  if (event.isTrusted) hover(linkOf(event.target));
}, true);
window.addEventListener('mouseout', (event) => {
  if (event.isTrusted && !event.relatedTarget) hover('');  // the pointer left the document
}, true);

// The cursor: the element's computed cursor; "auto" is the text cursor over text and
// editable fields, else the arrow. An image cursor shows its keyword fallback.
const TEXT_INPUTS = ['', 'text', 'search', 'url', 'tel', 'email', 'password', 'number'];
const editable = (el) => el.isContentEditable || el.tagName === 'TEXTAREA' ||
    (el.tagName === 'INPUT' && TEXT_INPUTS.includes((el.getAttribute('type') || '').toLowerCase()));
const overText = (x, y) => {
  const caret = document.caretRangeFromPoint(x, y);
  if (!caret || caret.startContainer.nodeType !== 3) return false;
  const range = document.createRange();
  range.selectNodeContents(caret.startContainer);
  for (const box of range.getClientRects()) {
    if (x >= box.left && x <= box.right && y >= box.top && y <= box.bottom) return true;
  }
  return false;
};
const cursorOf = (event) => {
  const el = elementOf(event.target);
  if (!el) return CURSORS.default;
  const keywords = getComputedStyle(el).cursor.split(',');
  const keyword = keywords[keywords.length - 1].trim();
  if (keyword !== 'auto') return Object.hasOwn(CURSORS, keyword) ? CURSORS[keyword] : CURSORS.default;
  return editable(el) || overText(event.clientX, event.clientY) ? CURSORS.text : CURSORS.default;
};
let cursor = -1;
const moved = (event) => {
  if (!event.isTrusted) return;
  const type = cursorOf(event);
  if (type === cursor) return;
  cursor = type;
  send({kind: 'cursor', type});
};
window.addEventListener('mousemove', moved, true);
window.addEventListener('mouseover', moved, true);

// Keys the page let through: only those a browser shortcut could use.
const shortcut = (event) => event.metaKey || event.ctrlKey || event.altKey ||
    (event.keyCode >= 112 && event.keyCode <= 135);
const key = (event) => {
  if (!event.isTrusted || !shortcut(event)) return;
  // The event is final once its dispatch ended.
  later(() => {
    if (event.defaultPrevented) return;
    send({kind: 'key', type: event.type === 'keydown' ? 'down' : 'up', keyCode: event.keyCode,
          shift: event.shiftKey, ctrl: event.ctrlKey, alt: event.altKey, meta: event.metaKey});
  }, 0);
};
window.addEventListener('keydown', key, true);
window.addEventListener('keyup', key, true);
if (!top) return;

// Full screen, read back from the document on every trusted change.
let full = false;
window.addEventListener('fullscreenchange', (event) => {
  if (!event.isTrusted) return;
  const now = !!document.fullscreenElement;
  if (now === full) return;
  full = now;
  send({kind: 'fullscreen', on: now});
}, true);

// The icon candidates, in the document's order; an http(s) document without any has its
// site's default icon.
let icons = null;
const checkIcons = () => {
  const urls = [];
  for (const link of document.querySelectorAll('link[rel][href]')) {
    if (link.rel.toLowerCase().split(/\s+/).includes('icon') && link.href) urls.push(link.href);
  }
  if (!urls.length && /^https?:$/.test(location.protocol)) urls.push(location.origin + '/favicon.ico');
  const text = stringify(urls);
  if (text === icons) return;
  icons = text;
  send({kind: 'icons', urls});
};
const observed = new WeakSet();
const watchIcons = () => {
  if (observed.has(document)) return;
  observed.add(document);
  new MutationObserver(checkIcons).observe(document, {
    subtree: true, childList: true, attributes: true, attributeFilter: ['rel', 'href']});
  checkIcons();
};
if (document.readyState === 'loading') {
  window.addEventListener('DOMContentLoaded', watchIcons);
} else {
  watchIcons();
}

