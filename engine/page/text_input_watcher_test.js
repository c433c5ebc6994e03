// Tests of the text input watcher under Node: the watcher runs in a context of its own
// with a stand-in window, document and timers, and a binding the test adds when it likes.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const vm = require('vm');
const {test, run} = require('../../platform/base/testing/script_tests.js');

const source = fs.readFileSync(path.join(__dirname, 'text_input_watcher.js'), 'utf8');

class HTMLElement {}
class HTMLInputElement extends HTMLElement {
  constructor(type) { super(); this.type = type; this.inputMode = ''; }
}
class HTMLTextAreaElement extends HTMLElement {}

// A page whose binding is missing until `bind()`, as when the engine's session enables its
// runtime after the document has committed.
function makePage({bound}) {
  const reports = [];
  const listeners = {};
  const timers = [];
  const microtasks = [];
  const window = {
    addEventListener: (type, listener) => { listeners[type] = listener; },
    document: {activeElement: null},
    setTimeout: (fn) => timers.push(fn),
    queueMicrotask: (fn) => microtasks.push(fn),
    HTMLElement, HTMLInputElement, HTMLTextAreaElement, JSON,
  };
  window.window = window;
  const bind = () => { window.__nuvTextInput = (text) => reports.push(JSON.parse(text)); };
  if (bound) bind();
  vm.createContext(window);
  vm.runInContext(source, window);
  const runTimers = () => { for (const fn of timers.splice(0)) fn(); };
  const focus = (element) => {
    window.document.activeElement = element;
    listeners.focusin({});
    for (const fn of microtasks.splice(0)) fn();
  };
  return {reports, bind, runTimers, focus, pendingTimers: () => timers.length};
}

const none = {stateVersion: 1, editable: false, inputType: 'none', inputMode: ''};
const email = {stateVersion: 1, editable: true, inputType: 'email', inputMode: ''};

test('the first state is reported at once when the binding is there', () => {
  const page = makePage({bound: true});
  assert.deepStrictEqual(page.reports, [none]);
  assert.strictEqual(page.pendingTimers(), 0);
});

test('a binding that comes late gets the first state and every later one', () => {
  const page = makePage({bound: false});
  assert.deepStrictEqual(page.reports, [], 'nothing is called before the binding exists');
  // A field focused before the binding came is not lost.
  page.focus(new HTMLInputElement('email'));
  page.runTimers();
  page.bind();
  page.runTimers();
  assert.deepStrictEqual(page.reports, [email]);
  page.focus(null);
  assert.deepStrictEqual(page.reports, [email, none]);
});

run();
