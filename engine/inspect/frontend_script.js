(function() {
  if (window !== window.top || location.origin !== 'devtools://devtools') return;
  const tabId = TAB_ID;
  const report = globalThis.nuvDevToolsFile;
  if (typeof report !== 'function') return;
  delete globalThis.nuvDevToolsFile;
  function seed(api) {
    if (api && typeof api.setInspectedTabId === 'function') api.setInspectedTabId(tabId);
    return api;
  }
  function hook(host) {
    if (!host || host.__nuvHooked) return host;
    Object.defineProperty(host, '__nuvHooked', {value: true});
    host.save = function(url, content, forceSaveAs, isBase64) {
      report(JSON.stringify({method: 'save', url: String(url), content: String(content),
                             forceSaveAs: !!forceSaveAs, isBase64: !!isBase64}));
    };
    host.append = function(url, content) {
      report(JSON.stringify({method: 'append', url: String(url), content: String(content)}));
    };
    return host;
  }
  function accessor(name, wrap) {
    let value = wrap(globalThis[name]);
    Object.defineProperty(globalThis, name, {
      configurable: true,
      get() { return value; },
      set(next) { value = wrap(next); },
    });
  }
  accessor('DevToolsAPI', seed);
  accessor('InspectorFrontendHost', hook);
})();
