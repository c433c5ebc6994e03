// Evaluation rate: NuvCore's "script.evaluate" (a function in an isolated world of the
// main frame) over its owner socket against puppeteer-core's page.evaluate of the same
// function, both on one local page in the same Chromium binary, with 1 and 100 calls in
// flight. Rounds alternate; the best rate of each side counts.
//   node bench.mjs ENGINE CHROMIUM SECONDS ROUNDS
// Prints "eval: ratio@1 X, ratio@100 Y" on standard output (our rate over the peer's,
// which is the peer's time per evaluation over ours); rounds go to standard error.
import { createServer } from 'node:http';

import { rate as measureRate } from '../rate.mjs';
import { Sides } from '../sides.mjs';
import { spread } from '../spread.mjs';

const [enginePath, chromiumPath, secondsText, roundsText] = process.argv.slice(2);
const seconds = Number(secondsText || 3);
const rounds = Number(roundsText || 3);
const say = (text) => process.stderr.write(`eval bench: ${text}\n`);
// The function both sides evaluate: small, reads the page, returns a JSON value.
const fn = '(x) => ({title: document.title, sum: x + 1})';

const page = '<!doctype html><html><head><title>Bench</title></head><body><p>A small page.</p></body></html>';
function startServer() {
  const server = createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(page);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Evaluations per second with `inflight` callers.
const rate = (evaluate, inflight) => measureRate(evaluate, inflight, seconds);

const server = await startServer();
const url = `http://127.0.0.1:${server.address().port}/`;
const sides = new Sides('eval');
try {
  const owner = await sides.startEngine(enginePath, chromiumPath);
  await owner.call('hello');
  await owner.call('profile.open', { profile: 'b', private: true });
  const { tab } = await owner.call('tab.create', { profile: 'b', url });
  await owner.event('page.finished', tab);
  let argument = 0;
  const ours = async () => {
    const value = await owner.call('script.evaluate', { tab, world: 'bench', function: fn, arguments: ++argument });
    if (value.title !== 'Bench') throw new Error(`NuvCore evaluated to ${JSON.stringify(value)}`);
  };

  const browser = await sides.launchPeer(chromiumPath);
  const context = await browser.createBrowserContext();
  const peerPage = await context.newPage();
  await peerPage.goto(url, { waitUntil: 'load' });
  const peerFn = new Function(`return ${fn}`)();
  const peer = async () => {
    const value = await peerPage.evaluate(peerFn, ++argument);
    if (value.title !== 'Bench') throw new Error(`puppeteer-core evaluated to ${JSON.stringify(value)}`);
  };

  const best = { ours1: 0, ours100: 0, peer1: 0, peer100: 0 };
  const all = { ours1: [], ours100: [], peer1: [], peer100: [] };
  for (let round = 1; round <= rounds; ++round) {
    const r = { ours1: await rate(ours, 1), peer1: await rate(peer, 1),
                ours100: await rate(ours, 100), peer100: await rate(peer, 100) };
    say(`round ${round}: NuvCore ${r.ours1.toFixed(0)} @1, ${r.ours100.toFixed(0)} @100; ` +
        `puppeteer-core ${r.peer1.toFixed(0)} @1, ${r.peer100.toFixed(0)} @100 evaluations/s`);
    for (const key of Object.keys(best)) {
      best[key] = Math.max(best[key], r[key]);
      all[key].push(r[key]);
    }
  }
  for (const [key, side] of [['ours1', 'NuvCore @1'], ['ours100', 'NuvCore @100'],
    ['peer1', 'puppeteer-core @1'], ['peer100', 'puppeteer-core @100']]) {
    say(`${rounds} rounds: ${side} ${spread(all[key], 'evaluations/s', 0)}`);
  }
  say(`best of ${rounds}: NuvCore ${best.ours1.toFixed(0)} @1, ${best.ours100.toFixed(0)} @100; ` +
      `puppeteer-core ${best.peer1.toFixed(0)} @1, ${best.peer100.toFixed(0)} @100 evaluations/s`);
  console.log(`eval: ratio@1 ${(best.ours1 / best.peer1).toFixed(2)}, ratio@100 ${(best.ours100 / best.peer100).toFixed(2)}`);
} finally {
  await sides.stop();
  server.close();
}
