(() => {
  if (window !== window.top || document.__nuvLayerTitleHooked) return;
  const report = globalThis.__nuvLayerTitle;
  if (typeof report !== 'function') return;
  document.__nuvLayerTitleHooked = true;
  const interval = 100;
  let last = '';
  let lastAt = -interval;
  let timer = 0;
  const send = () => {
    timer = 0;
    const title = document.title;
    if (title === last) return;
    last = title;
    lastAt = performance.now();
    report(title);
  };
  const check = () => {
    if (timer || document.title === last) return;
    const wait = lastAt + interval - performance.now();
    if (wait <= 0) send(); else timer = setTimeout(send, wait);
  };
  new MutationObserver(check).observe(document, {subtree: true, childList: true, characterData: true});
  document.addEventListener('DOMContentLoaded', check);
  check();
})()
