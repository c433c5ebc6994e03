// The bridge script, evaluated in every extension service worker the engine attaches.
// It lets the extension treat the owner's virtual documents as tabs: calls about a
// virtual tab leave through the binding __nuvExtensionBridge as bridge calls that the
// owner answers, storage and rule changes leave as notices, and the engine runs
// operations here through __nuvWKBridge.invoke. Evaluating it again changes nothing.
(() => {
  const root = globalThis;
  if (root.__nuvWKBridge) return true;
  const binding = root.__nuvExtensionBridge;
  const api = root.chrome || {};
  const slots = new Map();    // virtual tab id -> last sender record
  const waiting = new Map();  // bridge call id -> {resolve, reject, timer}
  const ports = new Map();    // port id -> port
  const access = new Map();   // storage area -> access level
  let serial = 0;
  const kTimeoutMs = 12000;
  const kBackgroundReplyMs = 11000;

  const isVirtual = (id) => typeof id === 'number' && slots.has(id);
  const tabOf = (id) => slots.get(id).tab;

  function send(payload) {
    binding(JSON.stringify(payload));
  }

  function bridgeCall(op, tab, args) {
    return new Promise((resolve, reject) => {
      const id = String(++serial);
      const timer = setTimeout(() => {
        waiting.delete(id);
        reject(new Error('WebKit bridge timed out'));
      }, kTimeoutMs);
      waiting.set(id, {resolve, reject, timer});
      try {
        send({id, op, tab, args});
      } catch (error) {
        clearTimeout(timer);
        waiting.delete(id);
        reject(error);
      }
    });
  }

  // Without a callback the promise is the answer; with one, a failure sets
  // chrome.runtime.lastError for the callback's run only.
  function answer(promise, callback) {
    if (typeof callback !== 'function') return promise;
    promise.then((value) => callback(value), (error) => {
      const runtime = api.runtime || (api.runtime = {});
      Object.defineProperty(runtime, 'lastError', {
        configurable: true,
        value: {message: error && error.message !== undefined ? String(error.message) : String(error)},
      });
      try {
        callback();
      } finally {
        delete runtime.lastError;
      }
    });
    return undefined;
  }

  function makeEvent() {
    const listeners = [];
    return {
      addListener(listener) { listeners.push(listener); },
      removeListener(listener) {
        const at = listeners.indexOf(listener);
        if (at >= 0) listeners.splice(at, 1);
      },
      hasListener(listener) { return listeners.includes(listener); },
      hasListeners() { return listeners.length > 0; },
      dispatch(...args) { return listeners.slice().map((listener) => listener(...args)); },
    };
  }

  function makePort(id, name, sender) {
    const port = {name, sender, onMessage: makeEvent(), onDisconnect: makeEvent()};
    const where = () => ({frameId: sender.frameId, documentId: sender.documentId});
    port.postMessage = (message) => {
      bridgeCall('port.message', sender.tab.id, {port: id, message, options: where()}).catch(() => {});
    };
    port.disconnect = () => {
      bridgeCall('port.disconnect', sender.tab.id, {port: id, options: where()}).catch(() => {});
      ports.delete(id);
      port.onDisconnect.dispatch(port);
    };
    ports.set(id, port);
    return port;
  }

  // Runs the wrapped method with a trailing callback turned into a promise, for the
  // methods whose success must be seen before acting on it.
  function callWrapped(method, self, args) {
    return new Promise((resolve, reject) => {
      try {
        const result = method.apply(self, [...args, (value) => {
          const error = api.runtime && api.runtime.lastError;
          if (error) reject(new Error(error.message)); else resolve(value);
        }]);
        if (result && typeof result.then === 'function') result.then(resolve, reject);
      } catch (error) {
        reject(error);
      }
    });
  }

  function wrap(object, name, make) {
    if (!object || typeof object[name] !== 'function') return;
    const original = object[name].bind(object);
    object[name] = make(original);
  }

  function patternMatches(pattern, url) {
    const escaped = String(pattern).replace(/[.+?^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*');
    return new RegExp('^' + escaped + '$').test(url);
  }

  function queryMatches(query, tab) {
    for (const [key, wanted] of Object.entries(query || {})) {
      if (key === 'currentWindow') continue;
      if (key === 'url') {
        const patterns = Array.isArray(wanted) ? wanted : [wanted];
        if (!patterns.some((pattern) => patternMatches(pattern, tab.url))) return false;
        continue;
      }
      if (tab[key] !== wanted) return false;
    }
    return true;
  }

  const tabs = api.tabs;
  wrap(tabs, 'sendMessage', (original) => (id, message, options, callback) => {
    if (typeof options === 'function') {
      callback = options;
      options = {};
    }
    if (!isVirtual(id)) return original(...[id, message, options, callback].filter((v) => v !== undefined));
    return answer(bridgeCall('tabs.sendMessage', id, {message, options: options || {}}), callback);
  });
  wrap(tabs, 'get', (original) => (id, callback) => {
    if (!isVirtual(id)) return callback === undefined ? original(id) : original(id, callback);
    return answer(Promise.resolve(tabOf(id)), callback);
  });
  wrap(tabs, 'query', (original) => (query, callback) => {
    const virtualTabs = () => [...slots.keys()].map(tabOf).filter((tab) => queryMatches(query, tab));
    const own = new Promise((resolve, reject) => {
      try {
        const result = original(query, resolve);
        if (result && typeof result.then === 'function') result.then(resolve, reject);
      } catch (error) {
        reject(error);
      }
    });
    return answer(own.then((found) => [...(found || []), ...virtualTabs()]), callback);
  });
  wrap(tabs, 'connect', (original) => (id, info) => {
    if (!isVirtual(id)) return info === undefined ? original(id) : original(id, info);
    info = info || {};
    const portId = 'bg-' + (++serial);
    const sender = {tab: tabOf(id), frameId: info.frameId || 0, documentId: info.documentId};
    const port = makePort(portId, info.name || '', sender);
    bridgeCall('tabs.connect', id, {port: portId, info}).catch(() => {});
    return port;
  });

  for (const method of ['executeScript', 'insertCSS', 'removeCSS']) {
    wrap(api.scripting, method, (original) => (details, callback) => {
      const id = details && details.target && details.target.tabId;
      if (!isVirtual(id)) return callback === undefined ? original(details) : original(details, callback);
      const copy = Object.assign({}, details);
      if (typeof copy.func === 'function') {
        copy.function = copy.func.toString();
        delete copy.func;
      }
      return answer(bridgeCall('scripting.' + method, id, copy), callback);
    });
  }

  const storage = api.storage || {};
  for (const area of ['local', 'sync', 'session', 'managed']) {
    wrap(storage[area], 'setAccessLevel', (original) => (options, callback) => {
      const done = callWrapped(original, undefined, [options]).then((value) => {
        access.set(area, options && options.accessLevel);
        return value;
      });
      return answer(done, callback);
    });
  }

  const rules = api.declarativeNetRequest;
  for (const method of ['updateDynamicRules', 'updateSessionRules', 'updateEnabledRulesets']) {
    wrap(rules, method, (original) => (...args) => {
      const callback = typeof args[args.length - 1] === 'function' ? args.pop() : undefined;
      const done = callWrapped(original, undefined, args).then((value) => {
        try {
          send({op: 'dnr.changed'});
        } catch (error) {}
        return value;
      });
      return answer(done, callback);
    });
  }

  if (storage.onChanged && typeof storage.onChanged.addListener === 'function') {
    storage.onChanged.addListener((changes, area) => {
      if (access.get(area) !== 'TRUSTED_AND_UNTRUSTED_CONTEXTS') return;
      try {
        send({op: 'storage.changed', changes, area});
      } catch (error) {}
    });
  }

  // Delivers a message to the extension's own onMessage listeners as a content script's
  // message would arrive.
  function sendRuntimeMessage(message, sender) {
    return new Promise((resolve, reject) => {
      let answered = false;
      const settle = (fn, value) => {
        if (answered) return;
        answered = true;
        fn(value);
      };
      const sendResponse = (value) => settle(resolve, value === undefined ? null : value);
      const onMessage = api.runtime && api.runtime.onMessage;
      // Chromium's event objects report the listeners' return values as {results}.
      const dispatched = onMessage && typeof onMessage.dispatch === 'function'
          ? onMessage.dispatch(message, sender, sendResponse)
          : [];
      const results = Array.isArray(dispatched) ? dispatched : (dispatched && dispatched.results) || [];
      let waits = false;
      for (const result of results) {
        if (result === true) waits = true;
        if (result && typeof result.then === 'function') {
          waits = true;
          result.then((value) => settle(resolve, value === undefined ? null : value),
                      (error) => settle(reject, error));
        }
      }
      if (answered) return;
      if (!waits) return settle(reject, new Error('Receiving end does not exist'));
      setTimeout(() => settle(reject, new Error('Background did not reply')), kBackgroundReplyMs);
    });
  }

  function forget(tabId) {
    slots.delete(tabId);
    for (const [id, port] of [...ports]) {
      if (port.sender && port.sender.tab && port.sender.tab.id === tabId) {
        ports.delete(id);
        port.onDisconnect.dispatch(port);
      }
    }
  }

  async function storageCall(op, args) {
    const [, area, method] = op.split('.');
    const areas = ['local', 'sync', 'session', 'managed'];
    const methods = ['get', 'set', 'remove', 'clear', 'getBytesInUse'];
    if (!areas.includes(area) || !methods.includes(method) || op.split('.').length !== 3) {
      throw new Error('Unsupported storage call');
    }
    if (access.get(area) !== 'TRUSTED_AND_UNTRUSTED_CONTEXTS') {
      throw new Error('Storage is unavailable to content scripts in this profile');
    }
    const value = await storage[area][method](...(args || []));
    return value === undefined ? null : value;
  }

  async function i18nCall(op, args) {
    const method = op.slice('i18n.'.length);
    if (method !== 'getAcceptLanguages' && method !== 'detectLanguage') {
      throw new Error('Unsupported i18n call');
    }
    return api.i18n[method](...(args || []));
  }

  async function rulesSnapshot() {
    if (!rules) return {enabled: [], dynamic: [], session: []};
    const [enabled, dynamic, session] = await Promise.all([
      rules.getEnabledRulesets(), rules.getDynamicRules(), rules.getSessionRules()]);
    return {enabled, dynamic, session};
  }

  async function invoke(op, args, sender, levels) {
    if (levels) {
      for (const [area, allowed] of Object.entries(levels)) {
        access.set(area, allowed === true ? 'TRUSTED_AND_UNTRUSTED_CONTEXTS' : 'TRUSTED_CONTEXTS');
      }
    }
    if (sender && sender.tab) slots.set(sender.tab.id, sender);
    if (op === 'runtime.sendMessage') return sendRuntimeMessage((args || [])[0], sender);
    if (op === 'runtime.connect') {
      const port = makePort(args.port, args.name || '', sender);
      if (api.runtime && api.runtime.onConnect) api.runtime.onConnect.dispatch(port);
      return null;
    }
    if (op === 'port.message') {
      const port = ports.get(args.port);
      if (!port) throw new Error('Port is disconnected');
      port.onMessage.dispatch(args.message, port);
      return null;
    }
    if (op === 'port.disconnect') {
      const port = ports.get(args.port);
      ports.delete(args.port);
      if (port) port.onDisconnect.dispatch(port);
      return null;
    }
    if (op === 'forget') {
      forget(args);
      return null;
    }
    if (op.startsWith('storage.')) return storageCall(op, args);
    if (op.startsWith('i18n.')) return i18nCall(op, args);
    if (op === 'dnr.snapshot') return rulesSnapshot();
    throw new Error('Unsupported WebKit extension operation');
  }

  function reply(id, value, error) {
    const call = waiting.get(id);
    if (!call) return;
    waiting.delete(id);
    clearTimeout(call.timer);
    if (error) call.reject(new Error(error)); else call.resolve(value);
  }

  Object.defineProperty(root, '__nuvWKBridge', {value: Object.freeze({invoke, reply})});
  return true;
})()
