// A long bad-input sweep of the owner protocol against a real engine and its Chromium,
// kept out of the test run. Every owner method is sent, in random order, requests with
// random parameters (good and bad values of the keys the engine reads), against tabs that
// show a page with frames, a form and media; every so often a valid "page.printPDF" is
// read to its end. The engine runs with Chromium's own output on (NUV_CHROMIUM_STDERR=1);
// the sweep stops at the first sign of a Chromium that ended (the layer's "Chromium is
// gone", a CHECK, a trap) or an engine that ended or stopped answering, and writes the
// requests that led there to a replay file.
//   node scripts/owner-sweep.mjs ENGINE [MINUTES] [SEED]
//   node scripts/owner-sweep.mjs ENGINE --replay FILE
import { spawn } from 'node:child_process';
import { mkdtempSync, openSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { connect } from 'node:net';

const args = process.argv.slice(2);
const enginePath = args[0];
const replayFile = args[1] === '--replay' ? args[2] : null;
const minutes = replayFile ? 0 : Number(args[1] || 10);
let seed = Number(args[2] || Date.now() % 1000000);
const say = (text) => process.stdout.write(`sweep: ${text}\n`);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A small deterministic generator, so that a seed replays its sweep.
function random() {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
}
const pick = (list) => list[Math.floor(random() * list.length)];

const page = `<!doctype html><title>sweep</title>
<style>body{height:3000px} @page { size: 2in 2in; margin: 0 }</style>
<h1>Sweep</h1><p contenteditable>edit me</p><input id=i value=text><select><option>a<option>b</select>
<a href="/page?next">link</a><iframe src="/frame"></iframe><iframe srcdoc="<p>inline</p>"></iframe>
<video src="/none.webm" muted></video><canvas width=50 height=50></canvas>
<script>document.title = 'sweep ' + location.search;</script>`;
const server = createServer((request, response) => {
  response.writeHead(200, { 'Content-Type': 'text/html', 'Cache-Control': 'no-store' });
  response.end(request.url.startsWith('/frame') ? '<p>frame</p>' : page);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}`;

const methods = `agents.frames debug.windowPoll devtools.close devtools.open dialog.reply download.cancel
download.destination download.published download.resume drm.cookies.delete drm.cookies.get
drm.cookies.set drm.cookies.setBatch ext.actions.openPopup ext.actions.state ext.bridge.catalog
ext.bridge.files ext.bridge.invoke ext.bridge.register ext.bridge.reply ext.bridge.unregister
extension.access extension.action.open extension.actionMenu extension.actionMenu.run
extension.actions extension.checkUpdates extension.command extension.command.run
extension.consent.capabilities extension.consent.reply extension.desktopMedia.reply
extension.incognito extension.list extension.omnibox extension.open extension.pressAction
extension.removalState extension.review extension.setEnabled extension.tabs.reply
extension.tabs.snapshot extension.userScripts file.nativeSource file.reply files.offer
geolocation.error geolocation.permission geolocation.position history.go history.read input.drag
input.send input.text.native media.action media.capture.grant media.capture.state
media.capture.stop media.capture.switch media.mute media.pip.control media.pip.state media.read
media.session.action media.session.state menu.reply notification.answer page.actionReply
page.beforeUnloadListeners page.certificate page.download page.emulate page.exitFullscreen
page.find page.find.stop page.fonts page.frame page.imageData page.minimumFont
page.originalPDF.cancel page.originalPDF.close page.originalPDF.export page.originalPDF.observe
page.originalPDF.read page.originalPDF.state page.pdf.close page.pdf.read page.pdf.source
page.printPDF page.replaceMisspelling page.snapshot page.tone page.zoom permission.set
permission.state popup.anchor popup.close popup.focus popup.input power.energySaver print.finish
print.source.release push.deliver question.reply read.page.close read.page.create read.page.revoke
script.bind script.document script.evaluate scripts.appearance scripts.define scripts.evaluate
scripts.forget scripts.frames scripts.input scripts.install scripts.reply scripts.status
select.reply settings.open settings.run shield.status site.cookies.clear site.origin.clear
switch.group.sources tab.accessibility tab.back tab.close tab.close.cancel tab.close.prepare
tab.create tab.discard tab.focus tab.forward tab.freeze tab.loadHTML tab.navigate tab.place
tab.readiness tab.reload tab.resize tab.restore tab.state tab.stop tab.textInput tab.tryClose
tab.visible tabs.group transport.metrics webauthn.respond`.split(/\s+/);
// Left out: the test-only raw DevTools request, shutdown and the profile's own close, the
// extension installs (they need packages) and the blocker's rule files. The test-only
// renderer crash is sent now and then, beside discards, so that methods meet pages whose
// renderer is gone.

const keys = `url x y text type key code kind width height scale factor zoom level paperWidth
paperHeight printSource stream source frame frameId world function expression args arguments
name value enabled visible frozen state mode mobile modifiers keyCode button buttons clickCount
deltaX deltaY ticksX ticksY magnification repeat characters selectionStart selectionLength
replacementStart replacementLength index action command request id accept allow data html path
paths files origin site userAgent size minimum fonts standard serif sansSerif fixed focused
immediately quitting owner keep direction forward seconds maxPixels clip format quality
captureBeyondViewport document context contextId referrer disposition userGesture muted group
tabs entries delivery payload bundle scripts script local raw`.split(/\s+/);

const numbers = [0, 1, -1, 0.5, 2, 7, 50, 51, 100, 1e3, 65535, 65536, 2147483647, -2147483648,
  4294967296, 1e9, 1e15, 9007199254740993, 1e300, -1e300, 1e-300, 5e-324];
function value(tab) {
  switch (Math.floor(random() * 9)) {
    case 0: return pick(numbers);
    case 1: return Math.floor(random() * 2000) - 100;
    case 2: return random() * pick([1, 10, 1000]);
    case 3: return pick(['', 'x', 'a'.repeat(5000), tab, `${base}/page`, 'about:blank',
      'data:text/html,<p>d</p>', 'javascript:1', 'file:///etc/passwd', 'chrome://version',
      'blob:x', '\u0000', 'tab-1', 'main', '00000000-0000-0000-0000-000000000000',
      'keyDown', 'mouseMoved', 'mousePressed', 'char', 'Enter', 'a4', 'letter', 'print']);
    case 4: return random() < 0.5;
    case 5: return null;
    case 6: return [pick(numbers), pick(['', tab, 'x'])];
    case 7: return { x: pick(numbers), y: pick(numbers), width: pick(numbers), height: pick(numbers), scale: pick(numbers) };
    default: return pick(numbers) * (random() < 0.5 ? -1 : 1);
  }
}
function params(method, tab) {
  const result = {};
  if (random() < 0.9) result.tab = random() < 0.95 ? tab : pick(['', 'tab-9999', 5]);
  const count = Math.floor(random() * 5);
  for (let i = 0; i < count; ++i) result[pick(keys)] = value(tab);
  if (method === 'tab.create' || method === 'tab.navigate') result.url = `${base}/page?${Math.floor(random() * 100)}`;
  if (method === 'tab.create') result.profile = 'p';
  return result;
}

// ---- the engine and its link

const dir = mkdtempSync(join(tmpdir(), 'owner-sweep-'));
const stderrPath = join(dir, 'stderr');
const engine = spawn(enginePath, [`--data-root=${dir}/root`, `--socket=${dir}/owner.sock`,
  '--use-mock-keychain'], {
  stdio: ['ignore', 'ignore', openSync(stderrPath, 'w')],
  env: { ...process.env, NUV_CHROMIUM_STDERR: '1' },
});
let engineExit = null;
engine.on('exit', (code, signal) => { engineExit = signal || code; });

let socket;
for (let tries = 0; !socket; ++tries) {
  if (tries > 600) throw new Error('the engine never listened');
  socket = await new Promise((resolve) => {
    const attempt = connect(`${dir}/owner.sock`, () => resolve(attempt));
    attempt.once('error', () => resolve(null));
  });
  if (!socket) await sleep(100);
}
socket.setEncoding('utf8');
let socketClosed = false;
socket.on('close', () => { socketClosed = true; });
let buffer = '';
let lastId = 0;
const pending = new Map();
const tabs = new Set();
socket.on('data', (chunk) => {
  buffer += chunk;
  let newline;
  while ((newline = buffer.indexOf('\n')) >= 0) {
    const message = JSON.parse(buffer.slice(0, newline));
    buffer = buffer.slice(newline + 1);
    if (message.event === 'page.action') {
      send('page.actionReply', { tab: message.params.tab, request: message.params.request, allow: true });
    } else if (message.event === 'tab.closed') {
      tabs.delete(message.params.tab);
    }
    if (message.id !== undefined && pending.has(message.id)) {
      pending.get(message.id)(message);
      pending.delete(message.id);
    }
  }
});
const log = [];
function send(method, params, timeoutMs = 30000) {
  const id = `s${++lastId}`;
  const request = { v: 1, id, method, params };
  log.push(request);
  if (log.length > 2000) log.shift();
  socket.write(JSON.stringify(request) + '\n');
  return new Promise((resolve) => {
    const timer = setTimeout(() => { pending.delete(id); resolve({ timedOut: true }); }, timeoutMs);
    pending.set(id, (message) => { clearTimeout(timer); resolve(message); });
  });
}

function chromiumEnded() {
  const text = readFileSync(stderrPath, 'utf8');
  const signs = ['Chromium is gone', 'Check failed', 'FATAL', 'Trace/breakpoint', 'SIGTRAP',
    'Received signal', 'NOTREACHED'];
  const sign = signs.find((s) => text.includes(s));
  return sign ? { sign, text } : null;
}

async function newTab() {
  const reply = await send('tab.create', { profile: 'p', url: `${base}/page` });
  if (reply.result?.tab) tabs.add(reply.result.tab);
  return reply.result?.tab;
}

// A valid print, read to its end.
async function printOnce(tab) {
  const printed = await send('page.printPDF', { tab });
  if (!printed.result) return printed.error?.message || 'no reply';
  const stream = printed.result.stream;
  for (let chunks = 0; chunks < 100; ++chunks) {
    const read = await send('page.pdf.read', { tab, stream });
    if (!read.result) return read.error?.message || 'no reply';
    if (read.result.eof) return 'ok';
  }
  await send('page.pdf.close', { tab, stream });
  return 'too long';
}

function stop(reason) {
  const replay = join(dir, 'replay.json');
  writeFileSync(replay, JSON.stringify(log));
  say(`stopped: ${reason}`);
  say(`last requests in ${replay}; engine stderr in ${stderrPath}`);
}

await send('hello', {});
await send('profile.open', { profile: 'p', private: true });
await send('profile.open', { profile: 'q' });
const started = Date.now();
let requests = 0, prints = 0, printFailures = 0;
const printErrors = new Map();  // why prints failed: how often
let outcome = 'time is up';
const sequence = replayFile ? JSON.parse(readFileSync(replayFile, 'utf8')) : null;
const tabMap = new Map();  // replayed tab ids -> this run's
for (let step = 0; ; ++step) {
  if (sequence ? step >= sequence.length : Date.now() - started > minutes * 60000) break;
  if (tabs.size === 0) await newTab();
  const tab = pick([...tabs]);
  let method, body;
  if (sequence) {
    ({ method } = sequence[step]);
    body = JSON.parse(JSON.stringify(sequence[step].params || {}).replace(/tab-\d+/g, (t) => tabMap.get(t) || tab));
    if (['hello', 'profile.open', 'page.actionReply'].includes(method)) continue;
  } else if (step % 50 === 49) {
    method = 'print';
  } else if (random() < 0.02) {
    // A page whose renderer is gone, crashed or discarded, meets the methods that follow.
    method = pick(['page.crashForTesting', 'tab.discard']);
    if (method === 'tab.discard') await send('tab.visible', { tab, visible: false });
    body = { tab };
  } else if (random() < 0.05) {
    // A burst: requests that overlap each other on one tab.
    method = 'burst';
  } else {
    method = pick(methods);
    body = params(method, tab);
  }
  if (method === 'burst') {
    const burst = [];
    for (let i = 0; i < 4; ++i) {
      const name = random() < 0.5 ? 'page.printPDF' : pick(methods);
      burst.push(send(name, name === 'page.printPDF' ? { tab } : params(name, tab), 40000));
    }
    const replies = await Promise.all(burst);
    if (replies.some((reply) => reply.timedOut)) { outcome = 'no reply to a request of a burst'; break; }
    for (const reply of replies) {
      // Streams of the burst's prints are closed again.
      if (reply.result?.stream) await send('page.pdf.close', { tab, stream: reply.result.stream });
    }
  } else if (method === 'print') {
    ++prints;
    const result = await printOnce(tab);
    if (result !== 'ok') {
      ++printFailures;
      printErrors.set(result, (printErrors.get(result) || 0) + 1);
    }
  } else {
    const reply = await send(method, body, 40000);
    if (reply.timedOut) {
      outcome = `no reply to ${method} ${JSON.stringify(body).slice(0, 300)}`;
      break;
    }
    if (method === 'tab.create' && reply.result?.tab) {
      tabs.add(reply.result.tab);
      if (sequence) tabMap.set(sequence[step + 1] ? reply.result.tab : '', reply.result.tab);
    }
  }
  ++requests;
  if (tabs.size > 6) await send('tab.close', { tab: [...tabs][0] });
  if (engineExit !== null) { outcome = `the engine ended (${engineExit})`; break; }
  if (socketClosed) { outcome = 'the engine closed the owner connection'; break; }
  const ended = step % 10 === 0 ? chromiumEnded() : null;
  if (ended) { outcome = `Chromium ended: ${ended.sign}`; break; }
  if (step % 500 === 0) {
    say(`${Math.round((Date.now() - started) / 1000)} s: ${requests} requests, ${prints} prints (${printFailures} failed), ${tabs.size} tabs`);
  }
}
const ended = chromiumEnded();
if (ended && !outcome.startsWith('Chromium')) outcome = `Chromium ended: ${ended.sign}`;
say(`${requests} requests, ${prints} prints (${printFailures} failed) in ${Math.round((Date.now() - started) / 1000)} s`);
for (const [error, count] of printErrors) say(`  print failed ${count}x: ${error}`);
stop(outcome);
if (engineExit === null) {
  await send('shutdown', {}, 20000);
  await sleep(2000);
  if (engineExit === null) engine.kill('SIGTERM');
}
server.close();
process.exit(outcome === 'time is up' ? 0 : 1);
