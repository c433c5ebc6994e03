// Measures what a title storm in one tab costs the other profiles of the same Chromium.
// One private profile's tab changes its title as fast as its page can (a message-channel
// loop: no timer clamp) for a while; meanwhile a second private profile of the same
// Chromium opens tabs, and the time of each "tab.create" (its reply, then its page's
// "page.finished") is printed. After the storm ends, one more tab shows any backlog.
// Run with NUV_CEF_TRACE_PIPE=1 in the environment to count the DevTools pipe's messages
// per second (the engine's standard error goes to the file named by STDERR_FILE).
//   node scripts/title-storm.mjs ENGINE [STORM_SECONDS] [channel|timer|microtask|busy]
import { spawn } from 'node:child_process';
import { mkdtempSync, openSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { OwnerLink } from '../bench/owner_link.mjs';

const [enginePath, stormText, modeText] = process.argv.slice(2);
const stormMs = Number(stormText || 10) * 1000;
// "channel": a message-channel loop, 20 changes a task; "timer": setTimeout(0), one change
// a task; "microtask": a loop that awaits a resolved promise between changes and never
// yields to the event loop until the storm ends; "busy": the same loop without the title
// changes, to tell their cost from that of a renderer that never yields.
const mode = modeText || 'channel';
const say = (text) => process.stdout.write(`${text}\n`);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The page counts its own title changes and ends on the title "final N".
const loops = {
  channel: `const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      for (let k = 0; k < 20; ++k) document.title = 'storm ' + (++n);
      if (performance.now() < end) channel.port2.postMessage(0); else finish();
    };
    channel.port2.postMessage(0);`,
  timer: `const step = () => {
      document.title = 'storm ' + (++n);
      if (performance.now() < end) setTimeout(step, 0); else finish();
    };
    step();`,
  busy: `(async () => {
      while (performance.now() < end) { ++n; await null; }
      finish();
    })();`,
  microtask: `(async () => {
      while (performance.now() < end) { document.title = 'storm ' + (++n); await null; }
      finish();
    })();`,
};
const stormPage = (ms) => `<!doctype html><title>start</title><script>
let n = 0; const end = performance.now() + ${ms};
const finish = () => { document.title = 'final ' + n; };
${loops[mode]}
</script>`;
const plainPage = '<!doctype html><title>plain</title><p>plain</p>';

const server = createServer((request, response) => {
  response.writeHead(200, { 'Content-Type': 'text/html', 'Cache-Control': 'no-store' });
  response.end(request.url.startsWith('/storm') ? stormPage(stormMs) : plainPage);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}`;

const dir = mkdtempSync(join(tmpdir(), 'title-storm-'));
const stderrFile = process.env.STDERR_FILE || join(dir, 'stderr');
const engine = spawn(enginePath, [`--data-root=${dir}/root`, `--socket=${dir}/owner.sock`,
  '--use-mock-keychain'], { stdio: ['ignore', 'ignore', openSync(stderrFile, 'w')] });
const owner = await OwnerLink.connect(`${dir}/owner.sock`, engine, { timeoutMs: 60000 });
await owner.call('hello', {});
await owner.call('profile.open', { profile: 'a', private: true });
await owner.call('profile.open', { profile: 'b', private: true });

let titleEvents = 0;
let lastTitle = '';
let storm = '';
const arrived = owner.eventArrived.bind(owner);
owner.eventArrived = (message) => {
  if (message.event === 'page.state' && typeof message.params.title === 'string' &&
      message.params.tab === storm) {
    ++titleEvents;
    lastTitle = message.params.title;
  }
  arrived(message);
};

async function timedTab(label) {
  const start = performance.now();
  const { tab } = await owner.call('tab.create', { profile: 'b', url: `${base}/plain` });
  const replied = performance.now() - start;
  await owner.tabEvent('page.finished', tab);
  const finished = performance.now() - start;
  say(`${label}: tab.create replied in ${(replied / 1000).toFixed(2)} s, page.finished at ${(finished / 1000).toFixed(2)} s`);
  await owner.call('tab.close', { tab });
}

await timedTab('before the storm');
const stormStart = performance.now();
storm = (await owner.call('tab.create', { profile: 'a', url: `${base}/storm` })).tab;
await sleep(1000);
while (performance.now() - stormStart < stormMs - 1000) {
  try {
    await timedTab(`during the storm (${((performance.now() - stormStart) / 1000).toFixed(1)} s)`);
  } catch (error) {
    say(`during the storm: ${error.message}`);
  }
  await sleep(500);
}
const stormEnd = stormStart + stormMs;
while (performance.now() < stormEnd + 500) await sleep(100);
await timedTab('right after the storm');
const waitFinal = performance.now();
while (!lastTitle.startsWith('final') && performance.now() - waitFinal < 60000) await sleep(100);
say(`storm title events to the owner: ${titleEvents}, last title "${lastTitle}" ` +
    `${((performance.now() - stormEnd) / 1000).toFixed(2)} s after the storm`);
const changes = Number(lastTitle.split(' ')[1] || 0);
say(`title changes in the page: ${changes} (${Math.round(changes / (stormMs / 1000))}/s)`);
await owner.call('tab.close', { tab: storm });
await owner.call('shutdown', {}).catch(() => {});
await new Promise((resolve) => engine.once('exit', resolve));
server.close();

if (process.env.NUV_CEF_TRACE_PIPE) {
  // Messages on the pipe in the storm's window, by direction and method.
  const lines = readFileSync(stderrFile, 'utf8').split('\n');
  const wallStart = Date.now() - performance.now();
  const from = wallStart + stormStart, to = wallStart + stormEnd;
  const counts = new Map();
  let total = 0;
  for (const line of lines) {
    const match = /^cef pipe ([\d.]+) ([<>]) (.*)$/.exec(line.replace(/^.*?cef pipe/, 'cef pipe'));
    if (!match) continue;
    const at = Number(match[1]);
    if (at < from || at > to) continue;
    ++total;
    const method = /"method":"([^"]+)"/.exec(match[3]);
    const key = `${match[2]} ${method ? method[1] : '(answer)'}`;
    counts.set(key, (counts.get(key) || 0) + 1);
  }
  say(`pipe messages during the storm: ${total} (${Math.round(total / (stormMs / 1000))}/s)`);
  for (const [key, count] of [...counts].sort((a, b) => b[1] - a[1]).slice(0, 12)) {
    say(`  ${key}: ${count} (${Math.round(count / (stormMs / 1000))}/s)`);
  }
}
if (!process.env.STDERR_FILE) rmSync(dir, { recursive: true, force: true });
