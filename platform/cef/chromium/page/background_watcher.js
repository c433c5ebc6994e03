(() => {
if (globalThis.__nuvBackgroundRun || window !== window.top) return;
const report = globalThis.__nuvLayerBackground;
if (typeof report !== 'function') return;
globalThis.__nuvBackgroundRun = true;
const stringify = JSON.stringify, later = setTimeout.bind(window);

// A computed colour as [red, green, blue, alpha] in sRGB, or null. Computed styles give
// "rgb(...)" or "rgba(...)" for sRGB colours; a 2D context turns any other colour space
// into one of those or "#rrggbb".
let context = null;
const channels = (text) => {
  const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(text);
  if (hex) return [parseInt(hex[1], 16), parseInt(hex[2], 16), parseInt(hex[3], 16), 1];
  const rgb = /^rgba?\(\s*([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.e-]+))?\s*\)$/.exec(text);
  if (!rgb) return null;
  return [+rgb[1], +rgb[2], +rgb[3], rgb[4] === undefined ? 1 : +rgb[4]];
};
const rgbaOf = (css) => {
  const direct = channels(css);
  if (direct) return direct;
  context = context || document.createElement('canvas').getContext('2d');
  context.fillStyle = '#000';
  context.fillStyle = css;
  return channels(context.fillStyle);
};

// The canvas takes the root element's background, or the body's when the root has none.
const rootColour = () => {
  for (const el of [document.documentElement, document.body]) {
    if (!el) continue;
    const colour = rgbaOf(getComputedStyle(el).backgroundColor);
    if (colour && colour[3] > 0) return colour;
  }
  return null;
};

let reported;
const check = () => {
  const text = stringify(rootColour());
  if (text === reported) return;
  reported = text;
  report(text);
};
// Style changes come in bursts: one check after each.
let pending = 0;
const soon = () => {
  if (!pending) pending = later(() => { pending = 0; check(); }, 100);
};
new MutationObserver(soon).observe(document, {
  subtree: true, childList: true, attributes: true, characterData: true});
for (const query of ['(prefers-color-scheme: dark)', '(forced-colors: active)']) {
  matchMedia(query).addEventListener('change', soon);
}
const atRoot = (event) => {
  if (event.target === document.documentElement || event.target === document.body) soon();
};
window.addEventListener('transitionend', atRoot, true);
window.addEventListener('animationend', atRoot, true);
document.addEventListener('DOMContentLoaded', soon);
window.addEventListener('load', soon);
// Style sheet edits through the CSSOM change no node: a slow look catches them.
setInterval(check, 1000);
soon();
})()
