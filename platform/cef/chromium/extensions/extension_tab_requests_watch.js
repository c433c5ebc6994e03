
{
const chromeApi = globalThis.chrome;
const getURL = chromeApi.runtime && chromeApi.runtime.getURL;
const query = tabs.query;
const panel = chromeApi.sidePanel;
const getOptions = panel && panel.getOptions;
const isArray = Array.isArray;
const isNumber = (value) => typeof value === 'number';
const tabRequest = (request) => {
  try { report(stringify({op: 'tabRequest', request})); } catch (e) {}
};
const settled = (promise, done) => {
  try { apply(then, promise, [(value) => { try { done(value); } catch (e) {} }, () => {}]); }
  catch (e) {}
};
// Wraps `object[name]`: `done(args, result)` runs once Chromium answered the call with a
// result, in the callback form as in the promise form. `asked(args)` runs at the call.
const watch = (object, name, done, asked) => {
  const original = object && object[name];
  if (typeof original !== 'function') return;
  object[name] = function (...args) {
    const last = args.length ? args[args.length - 1] : undefined;
    if (typeof last === 'function') {
      args[args.length - 1] = function (result) {
        if (done && result !== undefined) { try { done(args, result); } catch (e) {} }
        return apply(last, this, arguments);
      };
    }
    const result = apply(original, this, args);
    if (asked) { try { asked(args); } catch (e) {} }
    if (done && typeof last !== 'function') settled(result, (value) => done(args, value));
    return result;
  };
};
const activeTabOf = (windowId, done) => {
  settled(apply(query, tabs, [{active: true, windowId}]), (found) => {
    if (isArray(found) && found.length && found[0] && isNumber(found[0].id)) done(found[0].id);
  });
};

watch(tabs, 'update', (args, tab) => {
  if (!tab || !isNumber(tab.id)) return;
  const properties = isNumber(args[0]) ? args[1] : args[0];
  if (!properties || typeof properties !== 'object') return;
  if (properties.active === true || properties.highlighted === true)
    tabRequest({requestedKind: 'activate', tabId: tab.id});
  if (typeof properties.pinned === 'boolean')
    tabRequest({requestedKind: 'tabOperation', operation: CPP_VALUE, tabId: tab.id,
                pinned: tab.pinned === true, index: tab.index, windowId: tab.windowId});
});
watch(tabs, 'highlight', (args, window) => {
  if (window && isNumber(window.id)) activeTabOf(window.id, (tabId) =>
      tabRequest({requestedKind: 'activate', tabId}));
});
watch(tabs, 'move', (args, moved) => {
  const list = isArray(moved) ? moved : [moved];
  for (let i = 0; i < list.length; ++i) {
    const tab = list[i];
    if (tab && isNumber(tab.id))
      tabRequest({requestedKind: 'tabOperation', operation: CPP_VALUE, tabId: tab.id,
                  index: tab.index, windowId: tab.windowId});
  }
});
watch(chromeApi.windows, 'update', (args, window) => {
  const properties = args[1];
  if (window && isNumber(window.id) && properties && properties.focused === true)
    activeTabOf(window.id, (tabId) => tabRequest({requestedKind: 'focus', tabId}));
});
if (panel && typeof getOptions === 'function' && typeof getURL === 'function') {
  const base = apply(getURL, chromeApi.runtime, ['']);
  const openAsked = (tabId) => {
    settled(apply(getOptions, panel, [{tabId}]), (options) => {
      if (!options || typeof options.path !== 'string' || !options.path) return;
      let url = '';
      try { url = new URL(options.path, base).href; } catch (e) { url = options.path; }
      tabRequest({requestedKind: 'sidePanel', tabId, panelURL: url});
    });
  };
  watch(panel, 'open', null, (args) => {
    const options = args[0];
    if (!options || typeof options !== 'object') return;
    if (isNumber(options.tabId)) return openAsked(options.tabId);
    if (isNumber(options.windowId)) activeTabOf(options.windowId, openAsked);
  });
  watch(panel, 'setOptions', (args) => {
    const options = args[0];
    if (!options || typeof options !== 'object' || !isNumber(options.tabId)) return;
    const request = {requestedKind: 'sidePanelOptions', tabId: options.tabId};
    if ('path' in options) request.path = options.path;
    if ('enabled' in options) request.enabled = options.enabled;
    tabRequest(request);
  });
}
}

