// Tests of the select watcher under Node: the watcher runs in a context of its own with a
// stand-in window that hands the test its press listener, stand-in select elements, and
// a recording binding.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const vm = require('vm');
const {test, run} = require('../../platform/base/testing/script_tests.js');

const source = fs.readFileSync(path.join(__dirname, 'select_watcher.js'), 'utf8');

class Element {
  closest(selector) {
    for (let node = this; node; node = node.parentElement) {
      if (node.tagName === selector) return node;
    }
    return null;
  }
}
class HTMLOptGroupElement extends Element {
  constructor(label) { super(); this.label = label; }
}
class Option extends Element {
  constructor(label, {disabled = false, group = null} = {}) {
    super();
    this.label = label;
    this.value = label.toLowerCase();
    this.disabled = disabled;
    this.parentElement = group;
  }
}
class Select extends Element {
  constructor(options, {disabled = false, multiple = false, size = 0} = {}) {
    super();
    this.tagName = 'select';
    this.options = options;
    this.selectedIndex = 0;
    this.disabled = disabled;
    this.multiple = multiple;
    this.size = size;
    this.focused = false;
    this.events = [];
  }
  focus() { this.focused = true; }
  getBoundingClientRect() { return {x: 10, y: 20, width: 100, height: 18}; }
  dispatchEvent(event) { this.events.push(event.type); }
}
// A child of the select, as a press on its padding or text lands.
class Inner extends Element {
  constructor(parent) { super(); this.parentElement = parent; }
}

class Event {
  constructor(type, init) { this.type = type; this.init = init; }
}

function makePage() {
  const reports = [];
  let press = null;
  const window = {
    addEventListener: (type, listener, capture) => {
      assert.strictEqual(type, 'mousedown');
      assert.strictEqual(capture, true, 'the watcher sees the press before the page');
      press = listener;
    },
    __nuvSelect: (text) => reports.push(JSON.parse(text)),
    Element, HTMLOptGroupElement, Event, Array, JSON, Number,
  };
  window.window = window;
  vm.createContext(window);
  const run = (code) => vm.runInContext(code, window);
  run(source);
  // A press on `target`; gives whether the watcher took it from the page.
  const pressOn = (target, {isTrusted = true, button = 0} = {}) => {
    let prevented = false;
    press({target, isTrusted, button, preventDefault: () => { prevented = true; }});
    return prevented;
  };
  const reply = (token, index) => run(`window.__nuvSelectWatcher.reply(${token}, ${index})`);
  return {run, reports, pressOn, reply};
}

const fruit = () => {
  const citrus = new HTMLOptGroupElement('Citrus');
  return new Select([new Option('Apple'), new Option('Lemon', {group: citrus}),
                     new Option('Lime', {group: citrus, disabled: true}), new Option('Pear')]);
};

test('a real press on a select opens the owner\'s menu instead of the page\'s', () => {
  const page = makePage();
  const select = fruit();
  select.selectedIndex = 1;
  assert.strictEqual(page.pressOn(new Inner(select)), true);
  assert.ok(select.focused);
  assert.deepStrictEqual(page.reports, [{
    kind: 'open', token: 1, selectedIndex: 1,
    bounds: {x: 10, y: 20, width: 100, height: 18},
    items: [
      {index: 0, label: 'Apple', value: 'apple', disabled: false, group: null},
      {index: 1, label: 'Lemon', value: 'lemon', disabled: false, group: 'Citrus'},
      {index: 2, label: 'Lime', value: 'lime', disabled: true, group: 'Citrus'},
      {index: 3, label: 'Pear', value: 'pear', disabled: false, group: null},
    ],
  }]);
});

test('presses the watcher leaves to the page', () => {
  const cases = [
    ['a press the page made up', fruit(), {isTrusted: false}],
    ['the right button', fruit(), {button: 2}],
    ['a disabled select', new Select([new Option('A')], {disabled: true}), {}],
    ['a multiple-choice select', new Select([new Option('A')], {multiple: true}), {}],
    ['a list box', new Select([new Option('A')], {size: 4}), {}],
    ['no select at all', new Inner(null), {}],
  ];
  for (const [name, target, press] of cases) {
    const page = makePage();
    assert.strictEqual(page.pressOn(target, press), false, name);
    assert.deepStrictEqual(page.reports, [], name);
  }
});

test('the answer selects the option and fires the page\'s events', () => {
  const page = makePage();
  const select = fruit();
  page.pressOn(select);
  assert.strictEqual(page.reply(1, 3), true);
  assert.strictEqual(select.selectedIndex, 3);
  assert.deepStrictEqual(select.events, ['input', 'change']);
  // The menu is answered: a second answer finds nothing open.
  assert.strictEqual(page.reply(1, 0), false);
  assert.strictEqual(select.selectedIndex, 3);
});

test('choosing the selected option or none fires nothing', () => {
  for (const index of [0, -1]) {
    const page = makePage();
    const select = fruit();
    page.pressOn(select);
    assert.strictEqual(page.reply(1, index), true);
    assert.strictEqual(select.selectedIndex, 0);
    assert.deepStrictEqual(select.events, []);
  }
});

test('answers the page must not get', () => {
  const cases = [
    ['a disabled option', 1, 2],
    ['past the last option', 1, 4],
    ['below none', 1, -2],
    ['not a whole number', 1, 1.5],
    ['another menu\'s token', 2, 1],
  ];
  for (const [name, token, index] of cases) {
    const page = makePage();
    const select = fruit();
    page.pressOn(select);
    assert.strictEqual(page.reply(token, index), false, name);
    assert.strictEqual(select.selectedIndex, 0, name);
    assert.deepStrictEqual(select.events, [], name);
  }
});

test('a new press closes the open menu first', () => {
  const page = makePage();
  const first = fruit(), second = fruit();
  page.pressOn(first);
  page.pressOn(second);
  assert.deepStrictEqual(page.reports.map((report) => [report.kind, report.token]),
                         [['open', 1], ['closed', 1], ['open', 2]]);
  assert.strictEqual(page.reply(1, 3), false, 'the closed menu takes no answer');
  assert.strictEqual(page.reply(2, 3), true);
  assert.strictEqual(second.selectedIndex, 3);
  assert.strictEqual(first.selectedIndex, 0);
});

test('running the watcher twice installs it once', () => {
  const page = makePage();
  const watcher = page.run('window.__nuvSelectWatcher');
  page.run(source);
  assert.strictEqual(page.run('window.__nuvSelectWatcher'), watcher);
});

run();
