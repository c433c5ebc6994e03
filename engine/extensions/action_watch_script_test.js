// Tests of the action watch script under Node: it runs in a context of its own with a
// stand-in chrome.action, tabs and a recording bridge binding. Images are stand-ins too:
// the canvas "encodes" an image as a PNG whose header carries its size.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const vm = require('vm');
const {test, run} = require('../../platform/base/testing/script_tests.js');

const source = fs.readFileSync(path.join(__dirname, 'action_watch_script.js'), 'utf8');

function makeEvent() {
  const listeners = [];
  return {addListener: (listener) => listeners.push(listener), listeners};
}

// A PNG of the given size: the signature and an IHDR chunk are all a reader looks at.
function png(width, height) {
  const bytes = new Uint8Array(24);
  bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
  new DataView(bytes.buffer).setUint32(16, width);
  new DataView(bytes.buffer).setUint32(20, height);
  return bytes;
}

function sizeOf(dataURL) {
  const bytes = Buffer.from(dataURL.replace('data:image/png;base64,', ''), 'base64');
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

class FakeBlob {
  constructor(bytes, type) { this.bytes = bytes; this.type = type; }
  async arrayBuffer() { return this.bytes.buffer; }
}

function makeWorker({badge = '3', files = {}} = {}) {
  const notices = [];
  const state = {badge, title: 'T', popup: 'popup.html', enabled: true};
  const tabs = new Map([[5, {id: 5, windowId: 1}], [6, {id: 6, windowId: 2}]]);
  const action = {
    getTitle: async () => state.title,
    getBadgeText: async () => state.badge,
    getBadgeBackgroundColor: async () => [1, 2, 3, 255],
    getPopup: async () => state.popup,
    isEnabled: async () => state.enabled,
    setBadgeText: async (details) => { state.badge = details.text; },
    setTitle: async (details) => { state.title = details.title; },
    setIcon: async () => undefined,
  };
  const chrome = {
    action,
    runtime: {getURL: (file) => 'chrome-extension://x/' + file},
    tabs: {
      get: async (id) => { if (!tabs.has(id)) throw new Error('No tab'); return tabs.get(id); },
      onUpdated: makeEvent(),
      onRemoved: makeEvent(),
    },
  };
  const context = {
    chrome,
    __nuvExtensionBridge: (text) => notices.push(JSON.parse(text)),
    OffscreenCanvas: class {
      constructor(width, height) { this.width = width; this.height = height; }
      getContext() { return {putImageData() {}, drawImage() {}}; }
      async convertToBlob() { return new FakeBlob(png(this.width, this.height), 'image/png'); }
    },
    fetch: async (url) => {
      const file = files[url.replace('chrome-extension://x/', '')];
      return file ? {ok: true, blob: async () => file} : {ok: false};
    },
    createImageBitmap: async (blob) => ({width: blob.width, height: blob.height}),
    btoa: (text) => Buffer.from(text, 'binary').toString('base64'),
  };
  context.globalThis = context;
  vm.createContext(context);
  const watch = vm.runInContext('(' + source + ')', context);
  // The context's objects come from another realm: compared as plain JSON.
  const read = async (identity) => JSON.parse(JSON.stringify(await watch(identity)));
  return {chrome, context, notices, state, read};
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

const tests = {
  async 'reads the action state of the tab'() {
    const worker = makeWorker();
    assert.deepStrictEqual(await worker.read({windowId: 1, tabId: 5}), {
      action: true, tabId: 5, title: 'T', badge: '3', countHidden: false,
      background: [1, 2, 3, 255], color: null, enabled: true, popup: true, icon: null,
      iconEverywhere: false,
    });
  },

  async 'an extension without an action has none'() {
    const worker = makeWorker();
    delete worker.chrome.action;
    assert.deepStrictEqual(await worker.read({windowId: 1, tabId: 5}), {action: false});
  },

  async 'a tab of another window or a closed tab no longer matches'() {
    const worker = makeWorker();
    const mismatch = {action: true, error: 'Native page identity no longer matches this profile/window'};
    assert.deepStrictEqual(await worker.read({windowId: 1, tabId: 6}), mismatch);
    assert.deepStrictEqual(await worker.read({windowId: 1, tabId: 99}), mismatch);
  },

  async 'a hidden rule-match count reads as an empty badge'() {
    const worker = makeWorker({badge: '<<declarativeNetRequestActionCount>>'});
    const state = await worker.read({windowId: 1, tabId: 5});
    assert.strictEqual(state.badge, '');
    assert.strictEqual(state.countHidden, true);
  },

  async 'setters after the first read announce the change with the tab id'() {
    const worker = makeWorker();
    await worker.chrome.action.setBadgeText({text: 'before'});
    await settle();
    assert.deepStrictEqual(worker.notices, []);  // not watched before the first read
    await worker.read({windowId: 1, tabId: 5});
    await worker.chrome.action.setBadgeText({tabId: 5, text: 'x'});
    await worker.chrome.action.setTitle({title: 'all'});
    await settle();
    assert.deepStrictEqual(worker.notices, [{op: 'action.changed', tabId: 5},
                                            {op: 'action.changed', tabId: null}]);
    // A second read wraps nothing twice.
    await worker.read({windowId: 1, tabId: 5});
    await worker.chrome.action.setBadgeText({tabId: 5, text: 'y'});
    await settle();
    assert.strictEqual(worker.notices.length, 3);
  },

  async 'the largest image of a set is kept, for every tab until a tab has its own'() {
    const worker = makeWorker();
    await worker.read({windowId: 1, tabId: 5});
    worker.chrome.action.setIcon({imageData: {16: {width: 16, height: 16}, 32: {width: 32, height: 32}}});
    await settle();
    let state = await worker.read({windowId: 1, tabId: 5});
    assert.deepStrictEqual(sizeOf(state.icon), [32, 32]);
    assert.strictEqual(state.iconEverywhere, true);

    worker.chrome.action.setIcon({tabId: 5, imageData: {width: 19, height: 19}});
    await settle();
    state = await worker.read({windowId: 1, tabId: 5});
    assert.deepStrictEqual(sizeOf(state.icon), [19, 19]);
    assert.strictEqual(state.iconEverywhere, false);
    assert.deepStrictEqual(worker.notices.slice(-1), [{op: 'action.changed', tabId: 5}]);
  },

  async 'icons that are too large or fail to load give no icon'() {
    const big = new FakeBlob(new Uint8Array(150001), 'image/png');
    const worker = makeWorker({files: {'big.png': big}});
    await worker.read({windowId: 1, tabId: 5});
    worker.chrome.action.setIcon({tabId: 5, imageData: {width: 257, height: 16}});
    await settle();
    assert.strictEqual((await worker.read({windowId: 1, tabId: 5})).icon, null);
    worker.chrome.action.setIcon({tabId: 5, path: '/big.png'});
    await settle();
    assert.strictEqual((await worker.read({windowId: 1, tabId: 5})).icon, null);
    worker.chrome.action.setIcon({tabId: 5, path: {16: 'missing.png'}});
    await settle();
    assert.strictEqual((await worker.read({windowId: 1, tabId: 5})).icon, null);
  },

  async 'a fetched PNG is kept unchanged and another image is drawn as PNG'() {
    const small = new FakeBlob(png(48, 48), 'image/png');
    const jpeg = Object.assign(new FakeBlob(new Uint8Array(4), 'image/jpeg'), {width: 20, height: 10});
    const worker = makeWorker({files: {'icons/48.png': small, 'photo.jpg': jpeg}});
    await worker.read({windowId: 1, tabId: 5});
    worker.chrome.action.setIcon({tabId: 5, path: {16: 'x.png', 48: '/icons/48.png'}});
    await settle();
    assert.deepStrictEqual(sizeOf((await worker.read({windowId: 1, tabId: 5})).icon), [48, 48]);
    worker.chrome.action.setIcon({tabId: 5, path: 'photo.jpg'});
    await settle();
    assert.deepStrictEqual(sizeOf((await worker.read({windowId: 1, tabId: 5})).icon), [20, 10]);
  },

  async 'a navigation drops the tab\'s own icon and announces it'() {
    const worker = makeWorker();
    await worker.read({windowId: 1, tabId: 5});
    worker.chrome.action.setIcon({tabId: 5, imageData: {width: 16, height: 16}});
    await settle();
    const [onUpdated] = worker.chrome.tabs.onUpdated.listeners;
    onUpdated(5, {title: 'only a title'});
    assert.notStrictEqual((await worker.read({windowId: 1, tabId: 5})).icon, null);
    onUpdated(5, {url: 'https://next.example/'});
    assert.strictEqual((await worker.read({windowId: 1, tabId: 5})).icon, null);
    assert.deepStrictEqual(worker.notices.slice(-1), [{op: 'action.changed', tabId: 5}]);
    assert.strictEqual(worker.chrome.tabs.onUpdated.listeners.length, 1);
  },
};

for (const [name, fn] of Object.entries(tests)) test(name, fn);
run();
