(() => {const report = globalThis.CPP_VALUE;delete globalThis.CPP_VALUE;
const tabs = globalThis.chrome && globalThis.chrome.tabs;
if (typeof report !== 'function' || !tabs || typeof tabs.create !== 'function') return false;
const create = tabs.create;
const then = Promise.prototype.then;
const stringify = JSON.stringify;
const apply = Reflect.apply;
const send = (tab) => {
  if (!tab || typeof tab.id !== 'number') return;
  try {
    report(stringify({op: 'tabCreated', tab: {id: tab.id, windowId: tab.windowId,
        index: tab.index, active: tab.active, pinned: tab.pinned,
        url: tab.pendingUrl || tab.url || '', openerTabId: tab.openerTabId}}));
  } catch (e) {}
};
tabs.create = function (properties, callback) {
  if (typeof callback === 'function') {
    return apply(create, this, [properties, function (tab) {
      send(tab);
      return apply(callback, this, arguments);
    }]);
  }
  const result = apply(create, this, arguments);
  try { apply(then, result, [send, () => {}]); } catch (e) {}
  return result;
};
// An action popup the worker opened (the owner's "ext.actions.openPopup" among others):
// the layer looks for its target.
const action = globalThis.chrome.action;
if (action && typeof action.openPopup === 'function') {
  const openPopup = action.openPopup;
  action.openPopup = function (options) {
    // Chromium's extension window ids are its DevTools window ids.
    const windowId = options && typeof options.windowId === 'number' ? options.windowId : null;
    const result = apply(openPopup, this, arguments);
    const opened = () => {
      try { report(stringify({op: 'popupOpened', windowId})); } catch (e) {}
    };
    try { apply(then, result, [opened, () => {}]); } catch (e) {}
    return result;
  };
}
CPP_VALUE
// The wrapper's value: the control object that only the layer's session holds.
return Object.freeze({__proto__: null, hooks, asks});
})()
