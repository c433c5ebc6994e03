// Tests of the bridge script under Node: the script runs in a context of its own with a
// stand-in chrome object, a recording binding and a clock the test moves by hand.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const vm = require('vm');
const {test, run} = require('../../platform/base/testing/script_tests.js');

const source = fs.readFileSync(path.join(__dirname, 'bridge_script.js'), 'utf8');

function makeEvent() {
  const listeners = [];
  return {
    addListener: (listener) => listeners.push(listener),
    // Chromium's event objects report the listeners' results as {results}.
    dispatch: (...args) => ({results: listeners.map((listener) => listener(...args))}),
    listeners,
  };
}

// A worker global: a stand-in chrome with just enough of each API, the binding, timers.
function makeWorker(binding) {
  const sent = [];
  const calls = [];
  const timers = [];
  let now = 0;
  const storageData = {local: {k: 'v'}, session: {s: 1}, sync: {}, managed: {}};
  const chrome = {
    runtime: {onMessage: makeEvent(), onConnect: makeEvent()},
    tabs: {
      sendMessage: (...args) => { calls.push(['sendMessage', args]); return Promise.resolve('native'); },
      get: (id) => (id === 7 ? Promise.resolve({id: 7, url: 'https://real.example/'})
                             : Promise.reject(new Error('No tab with id: ' + id))),
      query: (query, callback) => callback([{id: 7, url: 'https://real.example/'}]),
      connect: (...args) => { calls.push(['connect', args]); return {native: true}; },
    },
    scripting: {executeScript: (details) => { calls.push(['executeScript', details]); return Promise.resolve([]); }},
    storage: {
      onChanged: makeEvent(),
      local: {get: async () => storageData.local, setAccessLevel: async () => undefined},
      session: {get: async () => storageData.session, setAccessLevel: async () => undefined},
      sync: {get: async () => storageData.sync},
      managed: {get: async () => storageData.managed},
    },
    declarativeNetRequest: {
      updateDynamicRules: async () => undefined,
      getEnabledRulesets: async () => ['r1'],
      getDynamicRules: async () => [{id: 1}],
      getSessionRules: async () => [],
    },
    i18n: {getAcceptLanguages: async () => ['en'], getUILanguage: () => 'en'},
  };
  const context = {
    chrome,
    __nuvExtensionBridge: binding || ((text) => sent.push(JSON.parse(text))),
    setTimeout: (fn, ms) => { timers.push({at: now + ms, fn}); return timers.length; },
    clearTimeout: (handle) => { if (timers[handle - 1]) timers[handle - 1].fn = null; },
    Promise, JSON, Error, Object, Map, String, RegExp, Array,
  };
  context.globalThis = context;
  vm.createContext(context);
  const run = (code) => vm.runInContext(code, context);
  run(source);
  const advance = (ms) => {
    now += ms;
    for (const timer of timers) {
      if (timer.fn && timer.at <= now) { const fn = timer.fn; timer.fn = null; fn(); }
    }
  };
  return {context, chrome, sent, calls, run, advance, storageData,
          bridge: context.__nuvWKBridge};
}

// Values from the worker's realm compared by their JSON form.
const same = (actual, expected, message) =>
  assert.deepStrictEqual(JSON.parse(JSON.stringify(actual)), expected, message);

const flush = () => new Promise((resolve) => setImmediate(resolve));

function sender(tabId, frameId = 0) {
  return {id: 'x', tab: {id: tabId, url: 'https://doc.example/', incognito: false, active: true, windowId: 1},
          frameId, documentId: 'doc-' + tabId, url: 'https://doc.example/', origin: 'https://doc.example'};
}

test('a second evaluation changes nothing', async () => {
  const w = makeWorker();
  w.run(source);
  await w.bridge.invoke('runtime.connect', {port: 'p', name: 'n'}, sender(1000001), null);
  w.chrome.tabs.sendMessage(1000001, 'hi');
  assert.strictEqual(w.sent.length, 1, 'one bridge call, not two');
});

test('sendMessage to a virtual tab: callback as third argument, empty options', async () => {
  const w = makeWorker();
  await w.bridge.invoke('forget', 5, sender(1000001), null);
  let answer;
  w.chrome.tabs.sendMessage(1000001, {q: 1}, (value) => { answer = value; });
  same(w.sent[0], {id: '1', op: 'tabs.sendMessage', tab: 1000001,
                                     args: {message: {q: 1}, options: {}}});
  w.bridge.reply('1', {ok: true}, null);
  await flush();
  same(answer, {ok: true});
  // Not a virtual tab: Chromium's own method, untouched.
  assert.strictEqual(await w.chrome.tabs.sendMessage(7, 'x'), 'native');
  assert.strictEqual(w.calls[0][0], 'sendMessage');
});

test('a failed call sets lastError for the callback only', async () => {
  const w = makeWorker();
  await w.bridge.invoke('forget', 5, sender(1000001), null);
  let seen;
  w.chrome.tabs.sendMessage(1000001, 'x', {}, (value) => { seen = [value, w.chrome.runtime.lastError]; });
  w.bridge.reply('1', null, 'Could not establish connection');
  await flush();
  assert.strictEqual(seen[0], undefined);
  same(seen[1], {message: 'Could not establish connection'});
  assert.strictEqual(w.chrome.runtime.lastError, undefined);
});

test('a reply after the 12 s timer is ignored', async () => {
  const w = makeWorker();
  await w.bridge.invoke('forget', 5, sender(1000001), null);
  const result = w.chrome.tabs.sendMessage(1000001, 'x').then((v) => ['value', v], (e) => ['error', e.message]);
  w.advance(12000);
  w.bridge.reply('1', 'late', null);
  same(await result, ['error', 'WebKit bridge timed out']);
});

test('query lists Chromium tabs then matching virtual tabs', async () => {
  const w = makeWorker();
  await w.bridge.invoke('forget', 5, sender(1000001), null);
  await w.bridge.invoke('forget', 5, Object.assign(sender(1000002), {tab: {id: 1000002, url: 'https://other.test/a'}}), null);
  const all = await w.chrome.tabs.query({currentWindow: false});
  same(all.map((t) => t.id), [7, 1000001, 1000002]);
  const matched = await w.chrome.tabs.query({url: ['https://doc.example/*']});
  same(matched.map((t) => t.id), [7, 1000001]);
  const dots = await w.chrome.tabs.query({url: 'https://doc?example/*'});
  same(dots.map((t) => t.id), [7], '"?" is a literal, not a wildcard');
});

test('forget drops the slot and disconnects its ports', async () => {
  const w = makeWorker();
  await w.bridge.invoke('runtime.connect', {port: 'p1', name: 'n'}, sender(1000001), null);
  const port = w.chrome.runtime.onConnect.listeners.length; // no listeners: port made anyway
  assert.strictEqual(port, 0);
  let disconnected = 0;
  w.chrome.runtime.onConnect.addListener((p) => p.onDisconnect.addListener(() => disconnected++));
  await w.bridge.invoke('runtime.connect', {port: 'p2', name: 'n'}, sender(1000001), null);
  same((await w.chrome.tabs.get(1000001)).id, 1000001);
  await w.bridge.invoke('forget', 1000001, null, null);
  assert.strictEqual(disconnected, 1);
  await assert.rejects(w.chrome.tabs.get(1000001), /No tab with id/);
  await assert.rejects(w.bridge.invoke('port.message', {port: 'p2', message: 1}, null, null),
                       /Port is disconnected/);
});

test('runtime.sendMessage answers as Chromium would', async () => {
  const cases = [
    {listener: (m, s, respond) => { respond({echo: m}); }, expect: ['value', {echo: 'hi'}]},
    {listener: () => undefined, expect: ['error', 'Receiving end does not exist']},
    {listener: () => Promise.resolve(5), expect: ['value', 5]},
    {listener: () => Promise.reject(new Error('bad')), expect: ['error', 'bad']},
    {listener: (m, s, respond) => { respond(); }, expect: ['value', null]},
  ];
  for (const c of cases) {
    const w = makeWorker();
    w.chrome.runtime.onMessage.addListener(c.listener);
    const outcome = await w.bridge.invoke('runtime.sendMessage', ['hi'], sender(1000001), null)
        .then((v) => ['value', v], (e) => ['error', e.message]);
    same(outcome, c.expect, c.listener.toString());
  }
  // A listener that keeps the channel open and answers 5 s later.
  const w = makeWorker();
  w.chrome.runtime.onMessage.addListener((m, s, respond) => { w.context.setTimeout(() => respond('late'), 5000); return true; });
  const pending = w.bridge.invoke('runtime.sendMessage', ['hi'], sender(1000001), null);
  w.advance(5000);
  assert.strictEqual(await pending, 'late');
  // One that never answers.
  const silent = makeWorker();
  silent.chrome.runtime.onMessage.addListener(() => true);
  const never = silent.bridge.invoke('runtime.sendMessage', ['hi'], sender(1000001), null)
      .catch((e) => e.message);
  silent.advance(11000);
  assert.strictEqual(await never, 'Background did not reply');
});

test('storage operations follow the recorded access levels', async () => {
  const w = makeWorker();
  const open = {local: true, sync: true, managed: true, session: false};
  same(await w.bridge.invoke('storage.local.get', [], null, open), {k: 'v'});
  const cases = [
    ['storage.session.get', 'Storage is unavailable to content scripts in this profile'],
    ['storage.local.getKeys', 'Unsupported storage call'],
    ['storage.other.get', 'Unsupported storage call'],
    ['i18n.getUILanguage', 'Unsupported i18n call'],
    ['tabs.remove', 'Unsupported WebKit extension operation'],
  ];
  for (const [op, message] of cases) {
    await assert.rejects(w.bridge.invoke(op, [], null, open), {message}, op);
  }
  // The extension opens session storage to content scripts itself.
  await w.chrome.storage.session.setAccessLevel({accessLevel: 'TRUSTED_AND_UNTRUSTED_CONTEXTS'});
  same(await w.bridge.invoke('storage.session.get', [], null, null), {s: 1});
  same(await w.bridge.invoke('i18n.getAcceptLanguages', [], null, null), ['en']);
});

test('notices: rule changes always, storage changes only where content scripts may look', async () => {
  const w = makeWorker();
  await w.bridge.invoke('dnr.snapshot', [], null, {local: true, session: false});
  await w.chrome.declarativeNetRequest.updateDynamicRules({addRules: []});
  w.chrome.storage.onChanged.listeners.forEach((l) => l({k: {newValue: 1}}, 'local'));
  w.chrome.storage.onChanged.listeners.forEach((l) => l({k: {newValue: 1}}, 'session'));
  same(w.sent, [
    {op: 'dnr.changed'},
    {op: 'storage.changed', changes: {k: {newValue: 1}}, area: 'local'},
  ]);
  same(await w.bridge.invoke('dnr.snapshot', [], null, null),
                         {enabled: ['r1'], dynamic: [{id: 1}], session: []});
});

test('ports and scripting calls for virtual tabs go out as bridge calls', async () => {
  const w = makeWorker();
  await w.bridge.invoke('forget', 5, sender(1000001), null);
  const port = w.chrome.tabs.connect(1000001, {name: 'chan'});
  port.postMessage({a: 1});
  w.chrome.scripting.executeScript({target: {tabId: 1000001}, func: function probe() { return 1; }});
  same(w.sent.map((c) => c.op), ['tabs.connect', 'port.message', 'scripting.executeScript']);
  assert.strictEqual(w.sent[0].args.port, 'bg-1');
  assert.strictEqual(w.sent[2].args.function, 'function probe() { return 1; }');
  assert.strictEqual(w.sent[2].args.func, undefined);
  let received;
  port.onMessage.addListener((message) => { received = message; });
  await w.bridge.invoke('port.message', {port: 'bg-1', message: 'back'}, null, null);
  assert.strictEqual(received, 'back');
});

test('a binding that throws rejects the call at once', async () => {
  const w = makeWorker(() => { throw new Error('binding gone'); });
  await w.bridge.invoke('forget', 5, sender(1000001), null);
  await assert.rejects(w.chrome.tabs.sendMessage(1000001, 'x'), /binding gone/);
});

run();
