// Tests of the print wrapper under Node: the wrapper runs in a context of its own with a
// stand-in window whose native print and execCommand count their calls, timers the test
// runs by hand, and a recording binding the test adds when it likes.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const vm = require('vm');
const {test, run} = require('../../platform/base/testing/script_tests.js');

const source = fs.readFileSync(path.join(__dirname, 'print_wrapper.js'), 'utf8');

// A page: `bound` false leaves the binding out until `bind()`, as when the engine's
// session hands out bindings only after the document's first scripts.
function makePage({bound}) {
  const asks = [];
  const native = {prints: 0, commands: []};
  const timers = [];
  class Document {
    execCommand(...args) {
      native.commands.push({self: this, args});
      return 'native';
    }
  }
  const window = {Document, setTimeout: (fn) => timers.push(fn)};
  window.window = window;
  Object.defineProperty(window, 'print', {configurable: true, enumerable: true, writable: true,
    value: () => { ++native.prints; }});
  const bind = () => { window.__nuvPrint = (payload) => asks.push(payload); };
  if (bound) bind();
  vm.createContext(window);
  const run = () => vm.runInContext(source, window);
  run();
  const runTimers = () => { for (const fn of timers.splice(0)) fn(); };
  return {window, asks, native, bind, run, runTimers, document: new Document()};
}

test('print asks through the binding, which leaves the page, and never prints', () => {
  const page = makePage({bound: true});
  assert.strictEqual(page.window.__nuvPrint, undefined);
  assert.strictEqual(page.window.print(), undefined);
  page.window.print();
  assert.deepStrictEqual(page.asks, ['{}', '{}']);
  assert.strictEqual(page.native.prints, 0);
  assert.strictEqual(Object.getOwnPropertyDescriptor(page.window, 'print').configurable, false);
});

test('a binding that comes late is taken as soon as it is there', () => {
  const page = makePage({bound: false});
  page.window.print();  // nobody to ask yet, and no native print either
  page.runTimers();
  page.bind();
  page.runTimers();
  assert.strictEqual(page.window.__nuvPrint, undefined, 'the binding left the page');
  page.window.print();
  assert.deepStrictEqual(page.asks, ['{}']);
  assert.strictEqual(page.native.prints, 0);
});

test('execCommand asks for print in any case and passes every other command on', () => {
  const page = makePage({bound: true});
  for (const command of ['print', 'PRINT', {toString: () => 'Print'}]) {
    assert.strictEqual(page.document.execCommand(command), true, String(command));
  }
  assert.deepStrictEqual(page.asks, ['{}', '{}', '{}']);
  assert.strictEqual(page.document.execCommand('bold', false, 'x'), 'native');
  assert.strictEqual(page.document.execCommand(), 'native');
  assert.strictEqual(page.native.commands.length, 2);
  assert.strictEqual(page.native.commands[0].self, page.document);
  assert.deepStrictEqual(page.native.commands[0].args, ['bold', false, 'x']);
  assert.deepStrictEqual(page.native.commands[1].args, []);
});

test('a second run in the same document keeps the first wrapper', () => {
  const page = makePage({bound: true});
  page.run();
  page.window.print();
  page.document.execCommand('print');
  assert.deepStrictEqual(page.asks, ['{}', '{}']);
});

run();
