// Opening a tab on a small local page: NuvCore over its owner socket ("tab.create" until
// the tab's "page.finished") against puppeteer-core on the same Chromium binary
// (newPage() and goto() until the load event), in one process, one round of each in turn.
// Both load the same page from one loopback HTTP server here, each in an off-the-record
// context of its own, and the peer's Chromium runs with exactly the switches NuvCore gave
// its own (read from that process's command line).
//   node bench.mjs ENGINE CHROMIUM ROUNDS WARMUP
// Three measures, each printed on its own line of standard output:
//   "first tab: ratio X"     from a cold start to the first tab's load: NuvCore's start,
//                            "profile.open" and "tab.create" until "page.finished" against
//                            puppeteer-core's launch, new context, new page and goto
//                            (medians of a few cold starts of each, alternating);
//   "tabs: ratio X"          a tab on a running engine (medians of the rounds);
//   "engine memory: N MiB"   NuvCore's own resident memory with 20 tabs open, beside the
//                            proportional memory of its Chromium's processes.
// Ratios are puppeteer-core's time over NuvCore's: above 1 means NuvCore is faster. The
// rounds, the cold starts and the spreads go to standard error.
import puppeteer from 'puppeteer-core';
import { spawn } from 'node:child_process';
import { mkdtempSync, openSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { OwnerLink } from '../owner_link.mjs';
import { median, spread } from '../spread.mjs';

const [enginePath, chromiumPath, roundsText, warmUpText] = process.argv.slice(2);
const rounds = Number(roundsText || 30);
const warmUp = Number(warmUpText || 3);
const say = (text) => process.stderr.write(`tabs bench: ${text}\n`);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const stepTimeoutMs = 30000;
// A pause after each side's round, so that the closing of one side's tab (its renderer
// going away) does not land in the other side's timing.
const settleMs = 250;
// Cold starts of each side for the first tab.
const coldStarts = 5;
// Tabs open while the engine's memory is measured.
const memoryTabs = 20;

const page = '<!doctype html><html><head><title>Bench</title></head><body><p>A small page.</p></body></html>';

// How often the page was served: a round that loaded nothing from it is a failure.
let pageRequests = 0;

function startServer() {
  const server = createServer((request, response) => {
    if (request.url === '/page') ++pageRequests;
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
    response.end(page);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// One round of NuvCore: the tab is created and its page loaded; closing is not timed.
async function ourRound(owner, url, close = true) {
  const start = performance.now();
  const { tab } = await owner.call('tab.create', { profile: 'b', url });
  await owner.tabEvent('page.finished', tab);
  const elapsed = performance.now() - start;
  if (close) {
    await owner.call('tab.close', { tab });
    await owner.tabEvent('tab.closed', tab);
    owner.forget(tab);
  }
  return elapsed;
}

// One round of puppeteer-core: a new page that goes to the URL until its load event.
async function peerRound(context, url, close = true) {
  const start = performance.now();
  const page = await context.newPage();
  await page.goto(url, { waitUntil: 'load', timeout: stepTimeoutMs });
  const elapsed = performance.now() - start;
  if (close) await page.close();
  return elapsed;
}

// NuvCore's Chromium: the process whose user-data-dir lies in `folder` and that speaks the
// DevTools pipe (its helpers carry --type=), with its command line.
function chromiumProcess(folder) {
  for (const pid of processesMentioning(folder)) {
    let args;
    try {
      args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter((arg) => arg !== '');
    } catch { continue; }
    // Chromium may rewrite its command line as one string (its process title): a word that
    // does not begin a switch goes on the one before it (a path with a space).
    if (args.length === 1) {
      args = args[0].split(' ').reduce((words, word) => {
        if (words.length > 1 && !word.startsWith('--')) words[words.length - 1] += ` ${word}`;
        else if (word !== '') words.push(word);
        return words;
      }, []);
    }
    if (args.includes('--remote-debugging-pipe') && !args.some((arg) => arg.startsWith('--type='))) return { pid, args };
  }
  throw new Error('cannot find the command line of NuvCore\'s Chromium');
}

// The peer's switches: NuvCore's, with its own user-data-dir and NuvCore's folder
// replaced by the peer's wherever a switch names a path in it.
function peerSwitches(nuvArgs, nuvFolder, peerProfile) {
  return nuvArgs.slice(1)
    // The peer's children start straight from Chromium, not through NuvCore's helper.
    .filter((arg) => !arg.startsWith('--user-data-dir=') && arg !== '--remote-debugging-pipe' &&
      !arg.startsWith('--browser-subprocess-path='))
    .map((arg) => arg.split(nuvFolder).join(peerProfile))
    .concat([`--user-data-dir=${peerProfile}`]);
}

// Processes whose command line mentions `needle` (NuvCore's Chromium carries the data root).
function processesMentioning(needle) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${name}/cmdline`, 'utf8').includes(needle)) found.push(Number(name));
    } catch { /* the process ended meanwhile */ }
  }
  return found;
}

// A process's resident memory (VmRSS) in MiB.
function residentMiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = Number(/^VmRSS:\s+(\d+)/m.exec(status)?.[1] ?? NaN);
  return kib / 1024;
}

// The proportional memory (Pss) in MiB of every process in the process group `group`:
// Chromium runs in a group of its own with its helpers and renderers.
function groupProportionalMiB(group) {
  let kib = 0;
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      // The fields after the command name (which may hold spaces) in parentheses.
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[2]) !== group) continue;
      kib += Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${name}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
    } catch { /* the process ended meanwhile */ }
  }
  return kib / 1024;
}

function waitExit(child, ms) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), ms);
    child.once('exit', () => { clearTimeout(timer); resolve(true); });
  });
}

// Every folder the run made, and every engine it started, for the clean-up at the end.
const folders = [];
const engines = [];

function makeFolder(prefix) {
  const folder = mkdtempSync(join(tmpdir(), prefix));  // mode 0700
  folders.push(folder);
  return folder;
}

// Starts NuvCore on a data root of its own and connects as its owner; `started` is when
// the process was spawned. Its log goes to engine.log in its folder.
async function startEngine() {
  const dir = makeFolder('nuv-tabsbench-');
  const log = openSync(join(dir, 'engine.log'), 'w', 0o600);
  const started = performance.now();
  const engine = spawn(enginePath, [`--data-root=${join(dir, 'root')}`, `--socket=${join(dir, 'owner.sock')}`,
    '--use-mock-keychain'], { stdio: ['ignore', log, log] });
  engines.push({ engine, dir });
  const owner = await OwnerLink.connect(join(dir, 'owner.sock'), engine, { timeoutMs: stepTimeoutMs });
  const hello = await owner.call('hello');
  return { engine, owner, dir, hello, started };
}

async function stopEngine({ engine, owner }) {
  await owner.call('shutdown');
  if (!await waitExit(engine, 30000)) say('NuvCore did not end within 30 s of "shutdown"');
  else if (engine.exitCode !== 0) say(`NuvCore ended with status ${engine.exitCode ?? engine.signalCode}`);
}

// A fresh NuvCore until its first tab's page finished, in ms from its spawn. `look`, when
// given, sees the running engine before it stops.
async function ourColdStart(url, look) {
  const run = await startEngine();
  await run.owner.call('profile.open', { profile: 'b', private: true });
  const served = pageRequests;
  await ourRound(run.owner, url, false);
  const elapsed = performance.now() - run.started;
  if (pageRequests === served) throw new Error('NuvCore finished its first tab without loading the page');
  if (look) look(run);
  await stopEngine(run);
  return elapsed;
}

// A fresh puppeteer-core launch until its first page's load event, in ms from its launch.
// `switchesFor` gives the switches for a profile folder.
async function peerColdStart(url, switchesFor) {
  const switches = switchesFor(makeFolder('nuv-tabsbench-peer-'));
  const started = performance.now();
  const browser = await launchPeer(switches);
  try {
    const context = await browser.createBrowserContext();
    const served = pageRequests;
    await peerRound(context, url, false);
    const elapsed = performance.now() - started;
    if (pageRequests === served) throw new Error('puppeteer-core finished its first tab without loading the page');
    return elapsed;
  } finally {
    await browser.close();
  }
}

function launchPeer(args) {
  return puppeteer.launch({
    executablePath: chromiumPath, headless: true, pipe: true, ignoreDefaultArgs: true, args,
    // Like NuvCore: no viewport emulation, and no first page to wait for when Chromium
    // starts without one.
    defaultViewport: null, waitForInitialPage: args.includes('about:blank'),
  });
}

// The first tab from a cold start, alternating sides. Returns NuvCore's Chromium's
// switches (for the peer) and the first tab's ratio.
async function firstTabs(url) {
  let nuvArgs = null;
  let nuvDir = null;
  const ours = [];
  const peer = [];
  for (let round = 1; round <= coldStarts; ++round) {
    // The first round starts with NuvCore: the peer runs its Chromium's switches.
    const order = round % 2 ? ['ours', 'peer'] : ['peer', 'ours'];
    for (const who of order) {
      if (who === 'ours') {
        ours.push(await ourColdStart(url, nuvArgs ? null : (run) => {
          const chromium = chromiumProcess(run.dir);
          if (chromium.args[0] !== chromiumPath) throw new Error(`NuvCore runs ${chromium.args[0]}, not ${chromiumPath}`);
          nuvArgs = chromium.args;
          nuvDir = run.dir;
        }));
      } else {
        peer.push(await peerColdStart(url, (profile) => peerSwitches(nuvArgs, nuvDir, profile)));
      }
      await sleep(settleMs);
    }
    say(`cold start ${round}: first tab NuvCore ${ours.at(-1).toFixed(1)} ms, puppeteer-core ${peer.at(-1).toFixed(1)} ms`);
  }
  say(`first tab from a cold start: NuvCore ${spread(ours)}`);
  say(`first tab from a cold start: puppeteer-core ${spread(peer)}`);
  return { nuvArgs, nuvDir, ratio: median(peer) / median(ours) };
}

// NuvCore's own resident memory with `memoryTabs` tabs open, beside its Chromium's.
async function engineMemory(run, url) {
  const tabs = [];
  for (let i = 0; i < memoryTabs; ++i) {
    const { tab } = await run.owner.call('tab.create', { profile: 'b', url });
    await run.owner.tabEvent('page.finished', tab);
    tabs.push(tab);
  }
  await sleep(1000);  // let the last loads' work settle
  const engine = residentMiB(run.engine.pid);
  const chromium = groupProportionalMiB(chromiumProcess(run.dir).pid);
  for (const tab of tabs) {
    await run.owner.call('tab.close', { tab });
    await run.owner.tabEvent('tab.closed', tab);
    run.owner.forget(tab);
  }
  return { engine, chromium };
}

async function main() {
  const server = await startServer();
  const url = `http://127.0.0.1:${server.address().port}/page`;
  let browser = null;
  let run = null;
  try {
    const first = await firstTabs(url);
    const args = peerSwitches(first.nuvArgs, first.nuvDir, makeFolder('nuv-tabsbench-peer-'));
    say(`switches of both: ${args.filter((arg) => !arg.startsWith('--user-data-dir=')).join(' ')}`);

    run = await startEngine();
    say(`NuvCore is up (Chromium ${run.hello.chromium ?? '?'})`);
    await run.owner.call('profile.open', { profile: 'b', private: true });
    browser = await launchPeer(args);
    say(`puppeteer-core is up (${await browser.version()})`);
    const context = await browser.createBrowserContext();

    const ours = [];
    const peer = [];
    for (let round = 1; round <= warmUp + rounds; ++round) {
      // Alternate which goes first, so neither always follows the other's work.
      const order = round % 2 ? ['ours', 'peer'] : ['peer', 'ours'];
      const times = {};
      for (const who of order) {
        const served = pageRequests;
        times[who] = who === 'ours' ? await ourRound(run.owner, url) : await peerRound(context, url);
        if (pageRequests === served) throw new Error(`${who === 'ours' ? 'NuvCore' : 'puppeteer-core'} finished without loading the page`);
        await sleep(settleMs);
      }
      const warm = round <= warmUp;
      if (!warm) { ours.push(times.ours); peer.push(times.peer); }
      say(`${warm ? 'warm-up' : 'round'} ${warm ? round : round - warmUp}: NuvCore ${times.ours.toFixed(1)} ms, ` +
          `puppeteer-core ${times.peer.toFixed(1)} ms`);
    }
    say(`${rounds} rounds: NuvCore ${spread(ours)}`);
    say(`${rounds} rounds: puppeteer-core ${spread(peer)}`);

    const memory = await engineMemory(run, url);
    await stopEngine(run);

    console.log(`first tab: ratio ${first.ratio.toFixed(2)}`);
    console.log(`tabs: ratio ${(median(peer) / median(ours)).toFixed(2)}`);
    console.log(`engine memory: ${memory.engine.toFixed(1)} MiB (its Chromium: ${memory.chromium.toFixed(0)} MiB ` +
                `proportional, ${memoryTabs} tabs open)`);
  } catch (error) {
    say(String(error.message ?? error));
    const last = engines.at(-1);
    if (last) {
      try {
        say('the end of NuvCore\'s log:\n' + readFileSync(join(last.dir, 'engine.log'), 'utf8').split('\n').slice(-20).join('\n'));
      } catch { /* no log */ }
    }
    process.exitCode = 1;
  } finally {
    if (browser) await browser.close().catch(() => {});
    for (const { engine } of engines) {
      if (engine.exitCode === null && engine.signalCode === null) {
        engine.kill('SIGTERM');
        if (!await waitExit(engine, 20000)) { say('NuvCore did not end on SIGTERM, killing it'); engine.kill('SIGKILL'); }
      }
    }
    for (const folder of folders) {
      for (const pid of processesMentioning(folder)) {
        say(`process ${pid} outlived the run in ${folder}, killing it`);
        try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
      }
      rmSync(folder, { recursive: true, force: true });
    }
    server.close();
  }
}

await main();
