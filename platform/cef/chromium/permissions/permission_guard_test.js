// Tests of the permission guard under Node: the guard runs in a context of its own with
// stand-in permission APIs that record the calls that reach them, a recording binding,
// and a permission state the test sets per permission.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const vm = require('vm');
const {test, run} = require('../../../base/testing/script_tests.js');

// The layer puts the name of the resume function where the script says CPP_VALUE.
const kResume = '__resumeForTest';
const source = fs.readFileSync(path.join(__dirname, 'permission_guard.js'), 'utf8')
    .split('CPP_VALUE').join(kResume);

const flush = () => new Promise((resolve) => setImmediate(resolve));

// A stand-in track with Chromium's accessors on the prototype, as the guard reads them.
function makeTrackClass() {
  class MediaStreamTrack {
    constructor(kind) { this._kind = kind; this._state = 'live'; this._listeners = []; }
    get kind() { return this._kind; }
    get readyState() { return this._state; }
    stop() { this._state = 'ended'; }
    clone() { return new MediaStreamTrack(this._kind); }
  }
  return MediaStreamTrack;
}

function makePage({states = {}} = {}) {
  const asked = [];
  const reached = [];
  const MediaStreamTrack = makeTrackClass();
  class MediaStream {
    constructor(tracks) { this._tracks = tracks; }
    getTracks() { return this._tracks.slice(); }
  }
  class EventTarget {
    addEventListener(type, listener) { this._listeners.push([type, listener]); }
  }
  Object.setPrototypeOf(MediaStreamTrack.prototype, EventTarget.prototype);
  class MediaDevices {
    getUserMedia(constraints) {
      reached.push(['getUserMedia', constraints]);
      const tracks = [];
      if (constraints.video) tracks.push(new MediaStreamTrack('video'));
      if (constraints.audio) tracks.push(new MediaStreamTrack('audio'));
      return Promise.resolve(new MediaStream(tracks));
    }
  }
  const watches = [];
  class Geolocation {
    getCurrentPosition(success) { reached.push(['getCurrentPosition']); success({coords: {}}); }
    watchPosition(success) { reached.push(['watchPosition']); watches.push(success); return 77; }
    clearWatch(id) { reached.push(['clearWatch', id]); }
  }
  const context = {
    __nuvLayerPermission: (text) => asked.push(JSON.parse(text)),
    navigator: {
      permissions: {
        query: async ({name}) => ({state: states[name] || 'prompt'}),
      },
    },
    MediaDevices, MediaStream, MediaStreamTrack, EventTarget, Geolocation,
    Promise, JSON, Map, Set, Object, Error,
  };
  context.globalThis = context;
  vm.createContext(context);
  vm.runInContext(source, context);
  return {
    context, asked, reached, watches,
    devices: new MediaDevices(),
    geo: new Geolocation(),
    resume: (id) => context[kResume](id),
  };
}

test('the binding is taken away from the page', () => {
  const page = makePage();
  assert.strictEqual(page.context.__nuvLayerPermission, undefined);
});

test('an ask Chromium has decided goes on without asking', async () => {
  const page = makePage({states: {camera: 'granted', microphone: 'denied'}});
  const stream = await page.devices.getUserMedia({video: true, audio: true});
  assert.strictEqual(stream.getTracks().length, 2);
  assert.deepStrictEqual(page.reached.map((call) => call[0]), ['getUserMedia']);
  // Only the capture report, no ask.
  assert.ok(page.asked.every((message) => message.access));
});

test('an undecided ask waits for the answer, then the call goes on and ends', async () => {
  const page = makePage();
  const call = page.devices.getUserMedia({video: true, audio: true});
  await flush();
  assert.deepStrictEqual(page.asked, [{id: 1, mask: 0x1004}]);
  assert.deepStrictEqual(page.reached, [], 'the call waits for the answer');
  page.resume(1);
  await call;
  assert.strictEqual(page.reached.length, 1);
  await flush();
  // The call finished: a one-time grant may end.
  assert.ok(page.asked.some((message) => message.done === 1));
  // Resuming again, or an ask that was never made, does nothing.
  page.resume(1);
  page.resume(9);
  assert.strictEqual(page.reached.length, 1);
});

test('what each call asks for', async () => {
  const cases = [
    [{video: true}, 0x4],
    [{audio: true}, 0x1000],
    [{video: true, audio: true}, 0x1004],
  ];
  for (const [constraints, mask] of cases) {
    const page = makePage();
    page.devices.getUserMedia(constraints);
    await flush();
    assert.deepStrictEqual(page.asked, [{id: 1, mask}], JSON.stringify(constraints));
  }
  // A call that asks for nothing goes straight through.
  const page = makePage();
  await page.devices.getUserMedia({});
  assert.deepStrictEqual(page.asked.filter((message) => message.mask), []);
  assert.strictEqual(page.reached.length, 1);
});

test('a callback call ends when its callback runs', async () => {
  const page = makePage();
  let positions = 0;
  assert.strictEqual(page.geo.getCurrentPosition(() => ++positions), undefined);
  await flush();
  assert.deepStrictEqual(page.asked, [{id: 1, mask: 0x100}]);
  page.resume(1);
  await flush();
  assert.strictEqual(positions, 1);
  assert.deepStrictEqual(page.asked[1], {done: 1});
});

test('a watch gets its id at once and starts after the answer', async () => {
  const page = makePage();
  const id = page.geo.watchPosition(() => {});
  assert.ok(id > 0x40000000);
  await flush();
  assert.deepStrictEqual(page.reached, []);
  page.resume(1);
  await flush();
  assert.deepStrictEqual(page.reached, [['watchPosition']]);
  page.geo.clearWatch(id);
  assert.deepStrictEqual(page.reached[1], ['clearWatch', 77], 'the real watch is cleared');
});

test('a watch cleared before the answer never starts, and its ask ends', async () => {
  const page = makePage();
  const id = page.geo.watchPosition(() => {});
  await flush();
  page.geo.clearWatch(id);
  page.resume(1);
  await flush();
  assert.deepStrictEqual(page.reached, []);
  assert.deepStrictEqual(page.asked, [{id: 1, mask: 0x100}, {done: 1}]);
});

test('live camera and microphone tracks are reported as they start and stop', async () => {
  const page = makePage({states: {camera: 'granted', microphone: 'granted'}});
  const access = () => page.asked.filter((message) => message.access).map((m) => m.access);
  const stream = await page.devices.getUserMedia({video: true, audio: true});
  assert.deepStrictEqual(access(), [{camera: true, microphone: true}]);
  const [video, audio] = stream.getTracks();
  const copy = video.clone();
  video.stop();
  assert.strictEqual(access().length, 1, 'the clone keeps the camera live');
  copy.stop();
  assert.deepStrictEqual(access()[1], {camera: false, microphone: true});
  audio.stop();
  assert.deepStrictEqual(access()[2], {camera: false, microphone: false});
});

run();
