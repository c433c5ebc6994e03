// Tests of the capture wrapper under Node: the wrapper runs in a context of its own with
// stand-in media devices and tracks, a recording binding and timers the test runs by hand.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const vm = require('vm');
const {test, run} = require('../../platform/base/testing/script_tests.js');

const source = fs.readFileSync(path.join(__dirname, 'capture_wrapper.js'), 'utf8');

// Values from the page's realm compared by their JSON form.
const same = (actual, expected, message) =>
  assert.deepStrictEqual(JSON.parse(JSON.stringify(actual)), expected, message);

const flush = () => new Promise((resolve) => setImmediate(resolve));

class Event {
  constructor(type) { this.type = type; }
}

class DOMException extends Error {
  constructor(message, name) { super(message); this.name = name; }
}

class MediaStreamTrack {
  constructor(kind, displaySurface) {
    this.kind = kind;
    this.readyState = 'live';
    this.displaySurface = displaySurface;
    this.listeners = [];
  }
  getSettings() { return {displaySurface: this.displaySurface}; }
  addEventListener(type, listener) { this.listeners.push([type, listener]); }
  dispatchEvent(event) {
    for (const [type, listener] of this.listeners) if (type === event.type) listener(event);
  }
  stop() { this.readyState = 'ended'; }
}

const streamOf = (tracks) => ({getTracks: () => tracks.slice()});

// A page: `binding` false leaves the binding out until the test adds it.
function makePage({binding = true, surface = 'browser'} = {}) {
  const reports = [];
  const displayCalls = [];
  const timers = [];
  class MediaDevices {
    getUserMedia(constraints) {
      const tracks = [];
      if (constraints.video) tracks.push(new MediaStreamTrack('video'));
      if (constraints.audio) tracks.push(new MediaStreamTrack('audio'));
      return Promise.resolve(streamOf(tracks));
    }
    getDisplayMedia(options) {
      displayCalls.push(options);
      const tracks = [new MediaStreamTrack('video', surface)];
      if (options.audio) tracks.push(new MediaStreamTrack('audio'));
      return Promise.resolve(streamOf(tracks));
    }
  }
  const window = {
    MediaDevices, MediaStreamTrack, Event, DOMException, JSON, Promise, Object, Set,
    queueMicrotask,
    setTimeout: (fn) => { timers.push(fn); },
  };
  const bind = () => { window.__nuvCapture = (text) => reports.push(JSON.parse(text)); };
  if (binding) bind();
  window.window = window;
  vm.createContext(window);
  const run = (code) => vm.runInContext(code, window);
  run(source);
  const runTimers = () => { for (const fn of timers.splice(0)) fn(); };
  return {window, run, reports, displayCalls, bind, runTimers, devices: new MediaDevices(),
          last: () => reports[reports.length - 1]};
}

test('camera and microphone are live until the page stops them', async () => {
  const page = makePage();
  assert.deepStrictEqual(page.reports, [{live: {}, picking: false}]);
  const stream = await page.devices.getUserMedia({video: true, audio: true});
  assert.deepStrictEqual(page.last(), {live: {camera: true, microphone: true}, picking: false});
  // The page's stop fires no "ended": the wrapper notices by itself.
  stream.getTracks()[0].stop();
  await flush();
  assert.deepStrictEqual(page.last(), {live: {microphone: true}, picking: false});
  // A track ended by the browser fires "ended".
  const audio = stream.getTracks()[1];
  audio.readyState = 'ended';
  audio.dispatchEvent(new Event('ended'));
  assert.deepStrictEqual(page.last(), {live: {}, picking: false});
  assert.strictEqual(page.reports.length, 4, 'only changes are reported');
});

test('a display capture waits as a picker for the grant', async () => {
  const page = makePage();
  const asked = page.devices.getDisplayMedia({audio: true});
  assert.deepStrictEqual(page.last(), {live: {}, picking: true});
  assert.deepStrictEqual(page.displayCalls, [], 'nothing is captured before the grant');
  assert.strictEqual(page.run('window.__nuvCaptureSettle({grant: true, audio: true})'), true);
  const stream = await asked;
  assert.strictEqual(stream.getTracks().length, 2);
  same(page.displayCalls, [
    {audio: true, preferCurrentTab: true, selfBrowserSurface: 'include', video: true}]);
  assert.deepStrictEqual(page.last(), {live: {tab: true, displayAudio: true}, picking: false});
  // No picker waits any more.
  assert.strictEqual(page.run('window.__nuvCaptureSettle({grant: true, audio: false})'), false);
});

test('the grant gives audio only when both the page and the owner want it', async () => {
  const cases = [
    [{audio: true}, false, false],
    [{}, true, false],
    [{audio: true, video: {width: 5}}, true, true],
  ];
  for (const [options, ownerAudio, expected] of cases) {
    const page = makePage();
    const asked = page.devices.getDisplayMedia(options);
    page.run(`window.__nuvCaptureSettle({grant: true, audio: ${ownerAudio}})`);
    await asked;
    assert.strictEqual(page.displayCalls[0].audio, expected, JSON.stringify(options));
    same(page.displayCalls[0].video, options.video || true);
  }
});

test('the kind of a display capture follows its surface', async () => {
  for (const [surface, kind] of [['monitor', 'screen'], ['window', 'window'], ['browser', 'tab']]) {
    const page = makePage({surface});
    const asked = page.devices.getDisplayMedia({});
    page.run('window.__nuvCaptureSettle({grant: true, audio: false})');
    await asked;
    await flush();
    assert.deepStrictEqual(page.last().live, {[kind]: true}, surface);
  }
});

test('refusing the pickers rejects every waiting call', async () => {
  const page = makePage();
  const first = page.devices.getDisplayMedia({});
  const second = page.devices.getDisplayMedia({});
  assert.strictEqual(page.run('window.__nuvCaptureSettle({stop: "picker"})'), true);
  for (const call of [first, second]) {
    await assert.rejects(call, (error) => error.name === 'NotAllowedError');
  }
  assert.deepStrictEqual(page.last(), {live: {}, picking: false});
  assert.strictEqual(page.run('window.__nuvCaptureSettle({stop: "picker"})'), false);
});

test('a stop ends only the kinds it names', async () => {
  const page = makePage();
  const camera = await page.devices.getUserMedia({video: true});
  const asked = page.devices.getDisplayMedia({audio: true});
  page.run('window.__nuvCaptureSettle({grant: true, audio: true})');
  const display = await asked;
  await flush();
  assert.deepStrictEqual(page.last().live, {camera: true, tab: true, displayAudio: true});
  assert.strictEqual(page.run('window.__nuvCaptureSettle({stop: "screen"})'), false);
  assert.strictEqual(page.run('window.__nuvCaptureSettle({stop: "display"})'), true);
  assert.deepStrictEqual(page.last().live, {camera: true});
  assert.ok(display.getTracks().every((track) => track.readyState === 'ended'));
  assert.strictEqual(camera.getTracks()[0].readyState, 'live');
  assert.strictEqual(page.run('window.__nuvCaptureSettle({stop: ""})'), true);
  assert.deepStrictEqual(page.last().live, {});
});

test('reports wait for a binding that comes late', async () => {
  const page = makePage({binding: false});
  await page.devices.getUserMedia({audio: true});
  assert.deepStrictEqual(page.reports, []);
  page.runTimers();
  assert.deepStrictEqual(page.reports, []);
  page.bind();
  page.runTimers();
  assert.deepStrictEqual(page.reports, [{live: {microphone: true}, picking: false}]);
});

test('running the wrapper twice installs it once', async () => {
  const page = makePage();
  const wrapped = page.window.MediaDevices.prototype.getUserMedia;
  page.run(source);
  assert.strictEqual(page.window.MediaDevices.prototype.getUserMedia, wrapped);
});

run();
