// The print wrapper: in the page's own world of every document, before any page script.
// window.print() and document.execCommand('print') ask the engine for a print request of
// this document instead of printing. Chromium's own print is never called: headless, it
// opens nothing and leaves the document unprintable by DevTools until it navigates.
(() => {
  // Installed once per document: a second run finds print already pinned.
  const pinned = Object.getOwnPropertyDescriptor(window, 'print');
  if (pinned && !pinned.configurable) return;
  const apply = Reflect.apply;
  const lower = String.prototype.toLowerCase;
  const toText = String;
  const defineProperty = Object.defineProperty;
  const later = setTimeout;
  // The binding is taken into this closure and removed from the page's reach. What it
  // is called with does not matter: the engine knows the calling document by its
  // context, so a page that found a way to call it could only ask to print itself.
  let binding = null;
  const take = () => {
    if (binding) return;
    const found = window.__nuvPrint;
    if (typeof found !== 'function') return;
    binding = found;
    try { delete window.__nuvPrint; } catch (e) {}
  };
  // The engine's session may enable its runtime only after this first run (when a tab is
  // made with its page, the document can commit first): the binding then comes a little
  // later and is taken as soon as it is there.
  const takeLate = (triesLeft) => {
    take();
    if (!binding && triesLeft > 0) later(() => takeLate(triesLeft - 1), 25);
  };
  takeLate(400);
  const ask = () => {
    take();
    if (binding) binding('{}');
  };
  defineProperty(window, 'print', {configurable: false, enumerable: true, writable: true,
    value: function print() { ask(); }});
  const documentProto = globalThis.Document && Document.prototype;
  const nativeExecCommand = documentProto && documentProto.execCommand;
  if (typeof nativeExecCommand !== 'function') return;
  defineProperty(documentProto, 'execCommand', {configurable: false, enumerable: true,
    writable: true, value: function execCommand(command, ...rest) {
      // The command name as Chromium reads it: any case, after conversion to a string.
      if (arguments.length > 0 && typeof command !== 'symbol' &&
          apply(lower, toText(command), []) === 'print') {
        ask();
        return true;
      }
      return apply(nativeExecCommand, this, arguments);
    }});
})();
