// Opening a tab on a small local page: NuvCore over its owner socket ("tab.create" until
// the tab's "page.finished") against puppeteer-core on the same Chromium binary
// (newPage() and goto() until the load event), in one process, one round of each in turn.
// Both load the same page from one loopback HTTP server here, each in an off-the-record
// context of its own, and the peer's Chromium runs with exactly the switches NuvCore gave
// its own (read from that process's command line).
//   node bench.mjs ENGINE CHROMIUM ROUNDS WARMUP
// Prints the rounds, the first tab of each side (from its start, before any warm-up) and
// the medians with their spread to standard error, and "tabs: ratio X" (puppeteer-core's
// median over NuvCore's) to standard output.
import puppeteer from 'puppeteer-core';
import { spawn } from 'node:child_process';
import { mkdtempSync, openSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [enginePath, chromiumPath, roundsText, warmUpText] = process.argv.slice(2);
const rounds = Number(roundsText || 30);
const warmUp = Number(warmUpText || 3);
const say = (text) => process.stderr.write(`tabs bench: ${text}\n`);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const stepTimeoutMs = 30000;
// A pause after each side's round, so that the closing of one side's tab (its renderer
// going away) does not land in the other side's timing.
const settleMs = 250;

// Rejects when `promise` has not settled within the step timeout.
function withTimeout(promise, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} took over ${stepTimeoutMs / 1000} s`)), stepTimeoutMs);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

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

// The owner's side of NuvCore's socket: newline-delimited JSON requests, replies by id,
// and tab events, kept until asked for, since one may come before the reply that names
// its tab.
class OwnerLink {
  constructor(socket) {
    this.socket = socket;
    this.buffer = '';
    this.lastId = 0;
    this.pending = new Map();     // request id -> {resolve, reject, method}
    this.arrived = new Set();     // "event tab" not yet asked for
    this.waiting = new Map();     // "event tab" -> resolve
    this.closed = false;
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => this.receive(chunk));
    socket.on('close', () => {
      this.closed = true;
      for (const { reject } of this.pending.values()) reject(new Error('NuvCore closed its socket'));
      this.pending.clear();
    });
  }

  static async connect(path, engine) {
    const deadline = Date.now() + 60000;
    for (;;) {
      if (engine.exitCode !== null) throw new Error(`NuvCore exited (${engine.exitCode}) before it listened`);
      if (Date.now() > deadline) throw new Error('NuvCore did not listen within a minute');
      try {
        const socket = await new Promise((resolve, reject) => {
          const attempt = connect(path, () => resolve(attempt));
          attempt.once('error', reject);
        });
        return new OwnerLink(socket);
      } catch {
        await sleep(50);
      }
    }
  }

  receive(chunk) {
    this.buffer += chunk;
    let newline;
    while ((newline = this.buffer.indexOf('\n')) >= 0) {
      const message = JSON.parse(this.buffer.slice(0, newline));
      this.buffer = this.buffer.slice(newline + 1);
      if (message.event !== undefined) {
        if (typeof message.params?.tab === 'string') this.tabEventArrived(`${message.event} ${message.params.tab}`);
        continue;
      }
      const call = this.pending.get(message.id);
      if (!call) continue;
      this.pending.delete(message.id);
      if ('result' in message) call.resolve(message.result);
      else call.reject(new Error(`NuvCore answered ${call.method} with ${JSON.stringify(message)}`));
    }
  }

  tabEventArrived(key) {
    const resolve = this.waiting.get(key);
    if (resolve) {
      this.waiting.delete(key);
      resolve();
    } else {
      this.arrived.add(key);
    }
  }

  call(method, params) {
    if (this.closed) return Promise.reject(new Error('NuvCore closed its socket'));
    const id = String(++this.lastId);
    const reply = new Promise((resolve, reject) => this.pending.set(id, { resolve, reject, method }));
    const request = params === undefined ? { v: 1, id, method } : { v: 1, id, method, params };
    this.socket.write(JSON.stringify(request) + '\n');
    return withTimeout(reply, method);
  }

  // Resolves once the event `name` of `tab` has come, whether before this call or after.
  tabEvent(name, tab) {
    const key = `${name} ${tab}`;
    if (this.arrived.delete(key)) return Promise.resolve();
    return withTimeout(new Promise((resolve) => this.waiting.set(key, resolve)), name);
  }

  // Drops what is kept of a closed tab's events.
  forget(tab) {
    for (const key of this.arrived) if (key.endsWith(` ${tab}`)) this.arrived.delete(key);
  }
}

// One round of NuvCore: the tab is created and its page loaded; closing is not timed.
async function ourRound(owner, url) {
  const start = performance.now();
  const { tab } = await owner.call('tab.create', { profile: 'b', url });
  await owner.tabEvent('page.finished', tab);
  const elapsed = performance.now() - start;
  await owner.call('tab.close', { tab });
  await owner.tabEvent('tab.closed', tab);
  owner.forget(tab);
  return elapsed;
}

// One round of puppeteer-core: a new page that goes to the URL until its load event.
async function peerRound(context, url) {
  const start = performance.now();
  const page = await context.newPage();
  await page.goto(url, { waitUntil: 'load', timeout: stepTimeoutMs });
  const elapsed = performance.now() - start;
  await page.close();
  return elapsed;
}

// The value below which `fraction` of the sorted values lie (linear between neighbours).
function quantile(sorted, fraction) {
  const at = (sorted.length - 1) * fraction;
  const low = Math.floor(at);
  const high = Math.min(low + 1, sorted.length - 1);
  return sorted[low] + (sorted[high] - sorted[low]) * (at - low);
}

function median(values) {
  return quantile([...values].sort((a, b) => a - b), 0.5);
}

// "median M ms (quartiles Q1 to Q3, range MIN to MAX)".
function spread(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const ms = (value) => value.toFixed(1);
  return `median ${ms(quantile(sorted, 0.5))} ms (quartiles ${ms(quantile(sorted, 0.25))} to ` +
         `${ms(quantile(sorted, 0.75))}, range ${ms(sorted[0])} to ${ms(sorted[sorted.length - 1])})`;
}

// The command line of NuvCore's Chromium: the process whose user-data-dir lies in `folder`
// and that speaks the DevTools pipe (its helpers carry --type=).
function chromiumCommandLine(folder) {
  for (const pid of processesMentioning(folder)) {
    let args;
    try {
      args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter((arg) => arg !== '');
    } catch { continue; }
    if (args.includes('--remote-debugging-pipe') && !args.some((arg) => arg.startsWith('--type='))) return args;
  }
  throw new Error('cannot find the command line of NuvCore\'s Chromium');
}

// The peer's switches: NuvCore's, with its own user-data-dir and NuvCore's folder
// replaced by the peer's wherever a switch names a path in it.
function peerSwitches(nuvArgs, nuvFolder, peerProfile) {
  return nuvArgs.slice(1)
    .filter((arg) => !arg.startsWith('--user-data-dir=') && arg !== '--remote-debugging-pipe')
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

function waitExit(child, ms) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), ms);
    child.once('exit', () => { clearTimeout(timer); resolve(true); });
  });
}

async function main() {
  const dir = mkdtempSync(join(tmpdir(), 'nuv-tabsbench-'));  // mode 0700
  const server = await startServer();
  const url = `http://127.0.0.1:${server.address().port}/page`;
  const engineLog = join(dir, 'engine.log');
  const log = openSync(engineLog, 'w', 0o600);
  // Each side's first tab is timed from its start: what a user waits for after launch.
  const ourStart = performance.now();
  const engine = spawn(enginePath, [`--data-root=${join(dir, 'root')}`, `--socket=${join(dir, 'owner.sock')}`,
    '--use-mock-keychain'], { stdio: ['ignore', log, log] });
  let browser = null;
  // The peer's profile lies apart, so that what is left under `dir` is NuvCore's alone.
  const peerProfile = mkdtempSync(join(tmpdir(), 'nuv-tabsbench-peer-'));
  try {
    const owner = await OwnerLink.connect(join(dir, 'owner.sock'), engine);
    const hello = await owner.call('hello');
    await owner.call('profile.open', { profile: 'b', private: true });
    const ourFirst = await ourRound(owner, url);
    if (pageRequests === 0) throw new Error('NuvCore finished its first tab without loading the page');
    const ourStartToFirst = performance.now() - ourStart;
    say(`NuvCore is up (Chromium ${hello.chromium ?? '?'}); its first tab took ${ourFirst.toFixed(1)} ms, ` +
        `${ourStartToFirst.toFixed(1)} ms from its start`);

    const nuvArgs = chromiumCommandLine(dir);
    if (nuvArgs[0] !== chromiumPath) throw new Error(`NuvCore runs ${nuvArgs[0]}, not ${chromiumPath}`);
    const args = peerSwitches(nuvArgs, dir, peerProfile);
    const peerStart = performance.now();
    browser = await puppeteer.launch({
      executablePath: chromiumPath, headless: true, pipe: true, ignoreDefaultArgs: true, args,
      // Like NuvCore: no viewport emulation, and no first page to wait for when Chromium
      // starts without one.
      defaultViewport: null, waitForInitialPage: args.includes('about:blank'),
    });
    const context = await browser.createBrowserContext();
    const servedBefore = pageRequests;
    const peerFirst = await peerRound(context, url);
    if (pageRequests === servedBefore) throw new Error('puppeteer-core finished its first tab without loading the page');
    const peerStartToFirst = performance.now() - peerStart;
    say(`puppeteer-core is up (${await browser.version()}); its first tab took ${peerFirst.toFixed(1)} ms, ` +
        `${peerStartToFirst.toFixed(1)} ms from its start`);
    say(`switches of both: ${args.filter((arg) => !arg.startsWith('--user-data-dir=')).join(' ')}`);

    const ours = [];
    const peer = [];
    for (let round = 1; round <= warmUp + rounds; ++round) {
      // Alternate which goes first, so neither always follows the other's work.
      const order = round % 2 ? ['ours', 'peer'] : ['peer', 'ours'];
      const times = {};
      for (const who of order) {
        const served = pageRequests;
        times[who] = who === 'ours' ? await ourRound(owner, url) : await peerRound(context, url);
        if (pageRequests === served) throw new Error(`${who === 'ours' ? 'NuvCore' : 'puppeteer-core'} finished without loading the page`);
        await sleep(settleMs);
      }
      const warm = round <= warmUp;
      if (!warm) { ours.push(times.ours); peer.push(times.peer); }
      say(`${warm ? 'warm-up' : 'round'} ${warm ? round : round - warmUp}: NuvCore ${times.ours.toFixed(1)} ms, ` +
          `puppeteer-core ${times.peer.toFixed(1)} ms`);
    }
    await owner.call('shutdown');
    if (!await waitExit(engine, 30000)) say('NuvCore did not end within 30 s of "shutdown"');
    else if (engine.exitCode !== 0) say(`NuvCore ended with status ${engine.exitCode ?? engine.signalCode}`);

    say(`first tab from start: NuvCore ${ourStartToFirst.toFixed(1)} ms, puppeteer-core ${peerStartToFirst.toFixed(1)} ms`);
    say(`${rounds} rounds: NuvCore ${spread(ours)}`);
    say(`${rounds} rounds: puppeteer-core ${spread(peer)}`);
    console.log(`tabs: ratio ${(median(peer) / median(ours)).toFixed(2)}`);
  } catch (error) {
    say(String(error.message ?? error));
    try {
      say('the end of NuvCore\'s log:\n' + readFileSync(engineLog, 'utf8').split('\n').slice(-20).join('\n'));
    } catch { /* no log */ }
    process.exitCode = 1;
  } finally {
    if (browser) await browser.close().catch(() => {});
    if (engine.exitCode === null && engine.signalCode === null) {
      engine.kill('SIGTERM');
      if (!await waitExit(engine, 20000)) { say('NuvCore did not end on SIGTERM, killing it'); engine.kill('SIGKILL'); }
    }
    for (const [owner, folder] of [['NuvCore', dir], ['puppeteer-core', peerProfile]]) {
      for (const pid of processesMentioning(folder)) {
        say(`process ${pid} outlived ${owner}, killing it`);
        try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
      }
    }
    server.close();
    rmSync(dir, { recursive: true, force: true });
    rmSync(peerProfile, { recursive: true, force: true });
  }
}

await main();
