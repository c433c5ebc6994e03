// The runner of the page and worker scripts' tests under Node. A test file registers its
// cases with `test(name, fn)` (fn may be async) and ends with `run()`, which runs them in
// order, prints "ok" or "FAIL" for each and the tally, and exits non-zero when any failed.
// A case whose promise never settles leaves Node with nothing to do while it is still
// running: that counts as a failure too, instead of a silent exit.
'use strict';

const tests = [];
let running = null;

function test(name, fn) {
  tests.push({name, fn});
}

process.on('beforeExit', () => {
  if (running === null) return;
  console.log('FAIL ' + running + '\nnever finished');
  process.exit(1);
});

async function run() {
  let failed = 0;
  for (const {name, fn} of tests) {
    running = name;
    try {
      await fn();
      console.log('ok   ' + name);
    } catch (error) {
      failed++;
      console.log('FAIL ' + name + '\n' + (error && error.stack || error));
    }
  }
  running = null;
  console.log(`${tests.length - failed}/${tests.length} passed`);
  process.exit(failed ? 1 : 0);
}

module.exports = {test, run};
