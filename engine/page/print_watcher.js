// The print watcher: in the engine's page-hooks world, where the page cannot reach. A
// trusted "beforeprint" is Chromium starting a real print of the document (a page can
// only dispatch untrusted ones); the engine tells it from its own prints.
(() => {
  if (window.__nuvPrintWatcher) return;
  window.__nuvPrintWatcher = true;
  window.addEventListener('beforeprint', (event) => {
    if (event.isTrusted && typeof __nuvPrintStarted === 'function') __nuvPrintStarted('{}');
  }, true);
})();
