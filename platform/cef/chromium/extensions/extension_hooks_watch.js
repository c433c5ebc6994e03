
const hooks = (() => {
const api = globalThis.chrome;
const runtime = api.runtime;
const manifest = (runtime && typeof runtime.getManifest === 'function' &&
    apply(runtime.getManifest, runtime, [])) || {};
const push = Array.prototype.push, indexOf = Array.prototype.indexOf;
const splice = Array.prototype.splice, isArray = Array.isArray;
const hasOwn = Object.prototype.hasOwnProperty, create = Object.create;
const PromiseOf = Promise, consoleError = console.error;
const logError = (text) => { try { apply(consoleError, console, [text]); } catch (e) {} };
const lastError = () => { try { return runtime.lastError; } catch (e) { return undefined; } };

// The listeners an extension adds to `event`, kept beside Chromium's own list.
const listenersOf = (event) => {
  const list = [];
  if (!event || typeof event.addListener !== 'function') return list;
  const add = event.addListener, remove = event.removeListener;
  event.addListener = function (listener) {
    const result = apply(add, this, arguments);
    if (typeof listener === 'function' && apply(indexOf, list, [listener]) < 0)
      apply(push, list, [listener]);
    return result;
  };
  if (typeof remove === 'function') {
    event.removeListener = function (listener) {
      const at = apply(indexOf, list, [listener]);
      if (at >= 0) apply(splice, list, [at, 1]);
      return apply(remove, this, arguments);
    };
  }
  return list;
};
// Runs each listener as Chromium dispatches an event: a listener that throws is logged
// and the others still run.
const run = (list, args) => {
  const listeners = apply(splice, [], [0, 0]);
  for (let i = 0; i < list.length; ++i) apply(push, listeners, [list[i]]);
  for (let i = 0; i < listeners.length; ++i) {
    try { apply(listeners[i], undefined, args); } catch (e) {
      logError('Error in event handler: ' + (e && e.stack ? e.stack : e));
    }
  }
  return listeners.length;
};

const tabs = api.tabs, tabsGet = tabs && tabs.get;
const tabOf = (tabId) => new PromiseOf((resolve) => {
  if (typeof tabId !== 'number' || tabId < 0 || typeof tabsGet !== 'function') return resolve();
  try { apply(tabsGet, tabs, [tabId, (tab) => { lastError(); resolve(tab); }]); }
  catch (e) { resolve(); }
});
const call = (method, self, args) => new PromiseOf((resolve) => {
  const withCallback = apply(splice, [], [0, 0]);
  for (let i = 0; i < args.length; ++i) apply(push, withCallback, [args[i]]);
  apply(push, withCallback, [(value) => { resolve(lastError() ? undefined : value); }]);
  try { apply(method, self, withCallback); }
  catch (e) { resolve(); }
});

// The action.
const action = api.action;
const getPopup = action && action.getPopup;
const isEnabled = action && action.isEnabled;

// Commands, declared in the manifest.
const commandRan = listenersOf(api.commands && api.commands.onCommand);

// The action menu: the items the extension made for the "action" context, in order.
const menus = api.contextMenus;
const menuClicked = listenersOf(menus && menus.onClicked);
const items = [];
const itemAt = (id) => {
  for (let i = 0; i < items.length; ++i) if ('' + items[i].id === '' + id) return i;
  return -1;
};
const ITEM_KEYS = ['title', 'type', 'checked', 'enabled', 'visible', 'parentId', 'contexts'];
const copyItem = (into, properties) => {
  if (!properties || typeof properties !== 'object') return into;
  for (let i = 0; i < ITEM_KEYS.length; ++i) {
    const key = ITEM_KEYS[i];
    if (!apply(hasOwn, properties, [key]) || properties[key] === undefined) continue;
    let value = properties[key];
    if (key === 'contexts') {
      const contexts = [];
      if (isArray(value)) for (let j = 0; j < value.length; ++j) apply(push, contexts, ['' + value[j]]);
      else apply(push, contexts, ['' + value]);
      value = contexts;
    }
    into[key] = value;
  }
  return into;
};
const forget = (id) => {
  const at = itemAt(id);
  if (at < 0) return;
  const gone = items[at].id;
  apply(splice, items, [at, 1]);
  for (let i = items.length - 1; i >= 0; --i) {
    if (i < items.length && items[i].parentId !== undefined && '' + items[i].parentId === '' + gone)
      forget(items[i].id);
  }
};
// Wraps one contextMenus method: `onDone(args)` gives what to record once Chromium did
// it (called with the method's return value). A caller's callback still runs; without
// one, the promise Chromium returns is the caller's (create takes a callback always).
const wrapMenu = (name, onDone) => {
  const method = menus[name];
  if (typeof method !== 'function') return;
  menus[name] = function () {
    const args = apply(splice, [], [0, 0]);
    for (let i = 0; i < arguments.length; ++i) apply(push, args, [arguments[i]]);
    const done = onDone(args);
    const last = args.length ? args[args.length - 1] : undefined;
    if (typeof last !== 'function' && name !== 'create') {
      const result = apply(method, this, args);
      try { apply(then, result, [() => done(), () => {}]); } catch (e) {}
      return result;
    }
    const callback = typeof last === 'function' ? last : undefined;
    let result;
    const wrapped = function () {
      if (!lastError()) done(result);
      if (callback) return apply(callback, this, arguments);
      const error = lastError();
      if (error) logError('Unchecked runtime.lastError: ' + error.message);
    };
    if (callback) args[args.length - 1] = wrapped; else apply(push, args, [wrapped]);
    result = apply(method, this, args);
    return result;
  };
};
if (menus && typeof menus.create === 'function') {
  wrapMenu('create', (args) => {
    const item = copyItem(create(null), args[0]);
    return (id) => {
      if (id === undefined) return;
      item.id = id;
      if (itemAt(id) >= 0) forget(id);
      apply(push, items, [item]);
    };
  });
  wrapMenu('update', (args) => {
    const id = args[0], changes = args[1];
    return () => { const at = itemAt(id); if (at >= 0) copyItem(items[at], changes); };
  });
  wrapMenu('remove', (args) => { const id = args[0]; return () => forget(id); });
  wrapMenu('removeAll', () => () => apply(splice, items, [0, items.length]));
}
const menuUpdate = menus && menus.update;
const inActionMenu = (item) => {
  const contexts = item.contexts || ['page'];
  return apply(indexOf, contexts, ['action']) >= 0 || apply(indexOf, contexts, ['all']) >= 0;
};
const menuValue = (item) => {
  const value = {id: '' + item.id, title: item.title === undefined ? '' : '' + item.title,
      type: item.type || 'normal', enabled: item.enabled !== false,
      visible: item.visible !== false, checked: !!item.checked};
  if (item.parentId !== undefined) value.parentId = '' + item.parentId;
  return value;
};

// The omnibox keyword's events.
const omnibox = api.omnibox;
const omniboxEvents = create(null);
omniboxEvents.started = listenersOf(omnibox && omnibox.onInputStarted);
omniboxEvents.changed = listenersOf(omnibox && omnibox.onInputChanged);
omniboxEvents.entered = listenersOf(omnibox && omnibox.onInputEntered);
omniboxEvents.cancelled = listenersOf(omnibox && omnibox.onInputCancelled);
const keyword = manifest.omnibox && typeof manifest.omnibox.keyword === 'string' &&
    manifest.omnibox.keyword;
// The suggest callback of one "changed" event: each call reports the extension's list.
const suggestFor = (requestId, browserId) => (suggestions) => {
  const list = [];
  if (isArray(suggestions)) {
    for (let i = 0; i < suggestions.length && i < 4096; ++i) {
      const entry = suggestions[i];
      apply(push, list, [entry && typeof entry === 'object'
          ? {content: entry.content, description: entry.description} : null]);
    }
  }
  try {
    report(stringify({op: 'omniboxSuggestions', requestId, browserId, suggestions: list}));
  } catch (e) {}
};

const operations = create(null);
// The action's state for the tab: whether a click does anything, and whether it shows a
// popup (Chromium itself opens the action: ChromiumBackend::OpenExtensionAction).
operations.action = async (args) => {
  if (!action) return {ok: false};
  const tabArgs = args.tabId >= 0 ? [args.tabId] : [];
  if (typeof isEnabled === 'function' && (await call(isEnabled, action, tabArgs)) === false)
    return {ok: false};
  const target = args.tabId >= 0 ? {tabId: args.tabId} : {};
  const popup = typeof getPopup === 'function' ? await call(getPopup, action, [target]) : '';
  return {ok: true, popup: !!popup};
};
operations.command = async (args) => {
  const commands = manifest.commands;
  if (!commands || typeof commands !== 'object' || !apply(hasOwn, commands, [args.command]))
    return {ok: false};
  // The action's own command: Chromium opens the action, as for a click.
  if (args.command === '_execute_action') return {ok: true, action: true};
  return {ok: true, listeners: run(commandRan, [args.command, await tabOf(args.tabId)])};
};
operations.menu = async () => {
  const list = [];
  for (let i = 0; i < items.length; ++i)
    if (inActionMenu(items[i])) apply(push, list, [menuValue(items[i])]);
  return {ok: true, items: list};
};
operations.menuRun = async (args) => {
  const at = itemAt(args.item);
  const item = at >= 0 ? items[at] : undefined;
  if (!item || !inActionMenu(item) || item.type === 'separator' || item.enabled === false ||
      item.visible === false)
    return {ok: false};
  const info = {menuItemId: item.id, editable: false};
  if (item.parentId !== undefined) info.parentMenuItemId = item.parentId;
  if (item.type === 'checkbox' || item.type === 'radio') {
    info.wasChecked = !!item.checked;
    info.checked = item.type === 'radio' ? true : !item.checked;
    if (info.checked !== info.wasChecked && typeof menuUpdate === 'function')
      apply(menuUpdate, menus, [item.id, {checked: info.checked}, () => {}]);
  }
  return {ok: true, listeners: run(menuClicked, [info, await tabOf(args.tabId)])};
};
operations.omnibox = async (args) => {
  const listeners = omniboxEvents[args.event];
  if (!keyword || !listeners) return {ok: false};
  const text = '' + args.text;
  let argumentsOf = [];
  if (args.event === 'changed') argumentsOf = [text, suggestFor(args.requestId, args.browserId)];
  if (args.event === 'entered') argumentsOf = [text, '' + args.disposition];
  return {ok: true, event: args.event, requestId: args.requestId,
      listeners: run(listeners, argumentsOf)};
};
return async (operation, args) => {
  const found = typeof operation === 'string' && operations[operation];
  if (!found || !args || typeof args !== 'object') return {ok: false};
  return found(args);
};
})();

