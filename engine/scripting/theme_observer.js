(() => {
const read = () => {
  const meta = document.querySelector('meta[name="theme-color"]');
  return meta ? meta.content : null;
};
const color = read();
if (!globalThis.__themeObserver) {
  let last = color;
  const observer = new MutationObserver(() => {
    const now = read();
    if (now === last) return;
    last = now;
    __nuvTheme(JSON.stringify({color: now}));
  });
  observer.observe(document, {subtree: true, attributes: true, childList: true});
  globalThis.__themeObserver = observer;
}
return {color};
})()
