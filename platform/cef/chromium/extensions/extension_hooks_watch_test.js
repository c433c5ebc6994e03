// Tests of the extension hooks under Node. The worker watch is put together as the layer
// does it (the binding's name and the hooks', tab requests' and asks' parts where the
// watch says CPP_VALUE) and run in a worker global of its own with a stand-in chrome
// object; the test calls the hooks through the control object the watch gives back.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const vm = require('vm');
const {test, run} = require('../../../base/testing/script_tests.js');

const read = (name) => fs.readFileSync(path.join(__dirname, name), 'utf8').replace(/\n$/, '');
const kBinding = '__nuvLayerExtensionWatch';
const watch = read('extension_worker_watch.js').split('CPP_VALUE');
const source = watch[0] + kBinding + watch[1] + kBinding + watch[2] +
    read('extension_hooks_watch.js') + read('extension_tab_requests_watch.js') +
    read('extension_asks_watch.js') + watch[3];

const flush = () => new Promise((resolve) => setImmediate(resolve));

// Values from the worker's realm compared by their JSON form.
const same = (actual, expected, message) =>
  assert.deepStrictEqual(JSON.parse(JSON.stringify(actual)), expected, message);

// Chromium's event object: its own list of listeners.
function makeEvent() {
  const listeners = [];
  return {
    addListener(listener) { listeners.push(listener); },
    removeListener(listener) {
      const at = listeners.indexOf(listener);
      if (at >= 0) listeners.splice(at, 1);
    },
    listeners,
  };
}

// Chromium's contextMenus: each call answers later, through its callback or its promise.
function makeMenus(calls) {
  let nextId = 1;
  const later = (callback, value) => setImmediate(() => callback && callback(value));
  return {
    onClicked: makeEvent(),
    create(properties, callback) {
      const id = properties.id !== undefined ? properties.id : nextId++;
      calls.push(['create', id]);
      later(callback);
      return id;
    },
    update(id, changes, callback) {
      calls.push(['update', id, changes]);
      if (typeof callback === 'function') return later(callback);
      return Promise.resolve();
    },
    remove(id, callback) {
      calls.push(['remove', id]);
      if (typeof callback === 'function') return later(callback);
      return Promise.resolve();
    },
    removeAll(callback) { later(callback); },
  };
}

function makeWorker({manifest = {}, action = {}} = {}) {
  const reports = [];
  const calls = [];
  const errors = [];
  const chrome = {
    runtime: {getManifest: () => manifest, lastError: undefined},
    tabs: {
      create: () => Promise.resolve({id: 1}),
      query: () => Promise.resolve([]),
      get: (id, callback) => setImmediate(() => callback({id, url: 'https://tab.example/'})),
    },
    action: {
      getPopup: (details, callback) => callback(action.popup || ''),
      isEnabled: (tabId, callback) => callback(action.enabled !== false),
    },
    commands: {onCommand: makeEvent()},
    contextMenus: makeMenus(calls),
    omnibox: {
      onInputStarted: makeEvent(),
      onInputChanged: makeEvent(),
      onInputEntered: makeEvent(),
      onInputCancelled: makeEvent(),
    },
  };
  const context = {
    chrome,
    [kBinding]: (text) => reports.push(JSON.parse(text)),
    console: {error: (text) => errors.push(text)},
    Promise, JSON, Reflect, Array, Object, Error, TypeError, URL,
  };
  context.globalThis = context;
  vm.createContext(context);
  const control = vm.runInContext(source, context);
  assert.ok(control && typeof control.hooks === 'function', 'the watch gives its control object');
  return {context, chrome, reports, calls, errors,
          hooks: (operation, args) => control.hooks(operation, args)};
}

test('the binding is taken away from the extension', () => {
  const worker = makeWorker();
  assert.strictEqual(worker.context[kBinding], undefined);
});

test('a command runs the extension\'s listeners, one that throws is logged', async () => {
  const worker = makeWorker({manifest: {commands: {'run-it': {}, '_execute_action': {}}}});
  const heard = [];
  const onCommand = worker.chrome.commands.onCommand;
  const gone = () => heard.push('gone');
  onCommand.addListener((command, tab) => heard.push([command, tab && tab.id]));
  onCommand.addListener(() => { throw new Error('listener broke'); });
  onCommand.addListener(gone);
  onCommand.removeListener(gone);
  same(await worker.hooks('command', {command: 'run-it', tabId: 5}), {ok: true, listeners: 2});
  same(heard, [['run-it', 5]]);
  assert.strictEqual(worker.errors.length, 1);
  assert.match(worker.errors[0], /^Error in event handler: .*listener broke/);
  // The action's own command: Chromium opens the action.
  same(await worker.hooks('command', {command: '_execute_action', tabId: 5}),
       {ok: true, action: true});
  // A command the manifest does not declare.
  same(await worker.hooks('command', {command: 'other', tabId: 5}), {ok: false});
});

test('the action menu holds the extension\'s action items in order', async () => {
  const worker = makeWorker();
  const menus = worker.chrome.contextMenus;
  menus.create({id: 'top', title: 'Top', contexts: ['action']});
  menus.create({id: 'child', title: 'Child', parentId: 'top', contexts: ['action'],
                type: 'checkbox'});
  menus.create({id: 'page-only', title: 'Page'});
  menus.create({id: 'everywhere', title: 'All', contexts: 'all', enabled: false});
  await flush();
  same(await worker.hooks('menu', {}), {ok: true, items: [
    {id: 'top', title: 'Top', type: 'normal', enabled: true, visible: true, checked: false},
    {id: 'child', title: 'Child', type: 'checkbox', enabled: true, visible: true,
     checked: false, parentId: 'top'},
    {id: 'everywhere', title: 'All', type: 'normal', enabled: false, visible: true,
     checked: false},
  ]});
  // An update in the promise form is recorded once Chromium did it.
  await menus.update('top', {title: 'Renamed'});
  await flush();
  assert.strictEqual((await worker.hooks('menu', {})).items[0].title, 'Renamed');
  // Removing an item removes its children with it.
  menus.remove('top', () => {});
  await flush();
  same((await worker.hooks('menu', {})).items.map((item) => item.id), ['everywhere']);
});

test('running a menu item tells its listeners and flips a checkbox', async () => {
  const worker = makeWorker();
  const menus = worker.chrome.contextMenus;
  menus.create({id: 'box', title: 'Box', contexts: ['action'], type: 'checkbox'});
  menus.create({id: 'off', title: 'Off', contexts: ['action'], enabled: false});
  menus.create({id: 'page-only', title: 'Page'});
  await flush();
  const clicks = [];
  menus.onClicked.addListener((info, tab) => clicks.push([info, tab.id]));
  same(await worker.hooks('menuRun', {item: 'box', tabId: 3}), {ok: true, listeners: 1});
  same(clicks, [[{menuItemId: 'box', editable: false, wasChecked: false, checked: true}, 3]]);
  same(worker.calls.filter((call) => call[0] === 'update'), [['update', 'box', {checked: true}]]);
  // A radio item stays checked when run again: no update.
  menus.create({id: 'dot', title: 'Dot', contexts: ['action'], type: 'radio', checked: true});
  await flush();
  await worker.hooks('menuRun', {item: 'dot', tabId: 3});
  same(clicks[1][0], {menuItemId: 'dot', editable: false, wasChecked: true, checked: true});
  assert.strictEqual(worker.calls.filter((call) => call[0] === 'update').length, 1);
  for (const item of ['off', 'page-only', 'missing']) {
    same(await worker.hooks('menuRun', {item, tabId: 3}), {ok: false}, item);
  }
  assert.strictEqual(clicks.length, 2);
});

test('the omnibox events reach the listeners only with a keyword', async () => {
  const worker = makeWorker({manifest: {omnibox: {keyword: 'go'}}});
  worker.chrome.omnibox.onInputChanged.addListener((text, suggest) =>
    suggest([{content: text + '!', description: 'Say ' + text}, 'not an entry']));
  same(await worker.hooks('omnibox', {event: 'changed', text: 'hi', requestId: 4, browserId: 2}),
       {ok: true, event: 'changed', requestId: 4, listeners: 1});
  same(worker.reports, [{op: 'omniboxSuggestions', requestId: 4, browserId: 2,
                         suggestions: [{content: 'hi!', description: 'Say hi'}, null]}]);
  same(await worker.hooks('omnibox', {event: 'unknown', text: ''}), {ok: false});

  const without = makeWorker();
  without.chrome.omnibox.onInputChanged.addListener(() => assert.fail('no keyword, no event'));
  same(await without.hooks('omnibox', {event: 'changed', text: 'hi'}), {ok: false});
});

test('the action\'s state for a tab', async () => {
  const cases = [
    [{}, {ok: true, popup: false}],
    [{popup: 'popup.html'}, {ok: true, popup: true}],
    [{enabled: false, popup: 'popup.html'}, {ok: false}],
  ];
  for (const [action, expected] of cases) {
    const worker = makeWorker({action});
    same(await worker.hooks('action', {tabId: 1}), expected, JSON.stringify(action));
  }
});

test('an operation the hooks do not know, or bad arguments, do nothing', async () => {
  const worker = makeWorker();
  for (const [operation, args] of [['nothing', {}], ['__proto__', {}], ['menu', null],
                                   [7, {}], ['toString', {}]]) {
    same(await worker.hooks(operation, args), {ok: false}, String(operation));
  }
});

run();
