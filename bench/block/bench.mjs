// Page loads with content blocking: NuvCore (its shield on the converted lists, then off)
// against puppeteer-core with @ghostery/adblocker-puppeteer on the original lists, both on
// the same Chromium binary and the same local page, to its load event. Both Chromiums use
// the bench's server as their HTTP proxy (the http_proxy variable), so the page can name
// tracker hosts from the lists and every request still reaches this process. Rounds alternate between the three kinds; the
// median of each counts. The server's log tells which subresources each side blocked.
//   node bench.mjs ENGINE CHROMIUM RULES ROUNDS LIST...
// Prints "block: ratio X, overhead Y, same blocked Z%" on standard output; rounds and the
// page's make-up go to standard error.
import { FiltersEngine, Request } from '@ghostery/adblocker';
import { PuppeteerBlocker } from '@ghostery/adblocker-puppeteer';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';

import { Sides } from '../sides.mjs';
import { median, spread } from '../spread.mjs';

const [enginePath, chromiumPath, rulesPath, roundsText, ...lists] = process.argv.slice(2);
const rounds = Number(roundsText || 15);
const say = (text) => process.stderr.write(`block bench: ${text}\n`);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const listText = lists.map((list) => readFileSync(list, 'utf8')).join('\n');

const FIRST_PARTY = 'www.news-site.test';
const CDN = 'static.news-cdn.test';
const WORDS = ['news', 'story', 'assets', 'media', 'thumb', 'photo', 'lib', 'app', 'theme',
  'icons', 'gallery', 'widget', 'player', 'sport', 'weather'];

// The page's subresources: 150 that the peer's engine blocks (generic path rules on the
// site's own hosts, and three tracker hosts named by the lists) and 150 that it spares.
function makeSubresources() {
  const checker = FiltersEngine.parse(listText, { loadNetworkFilters: true, loadCosmeticFilters: false });
  const pageUrl = `http://${FIRST_PARTY}/page`;
  const typeOf = (url) => (/\.js(\?|$)/.test(url) ? 'script' : 'image');
  const blocks = (url) => checker.match(Request.fromRawDetails({ url, type: typeOf(url), sourceUrl: pageUrl })).match;
  const lines = listText.split('\n').map((line) => line.trim());
  const blocked = [];
  const spared = [];

  // Generic path rules without options, placed on the site's own hosts.
  const pathRules = lines.filter((line) => /^\/[a-z0-9][a-z0-9_./-]{3,40}$/i.test(line));
  for (let i = 0; blocked.length < 100 && i < pathRules.length; i += 7) {
    let path = pathRules[i];
    if (/[/._-]$/.test(path)) path += i % 2 ? 'banner.gif' : 'loader.js';
    const url = `http://${i % 3 ? FIRST_PARTY : CDN}/${WORDS[i % WORDS.length]}${path}`;
    if (blocks(url)) blocked.push(url);
  }
  // Whole hosts the lists block.
  const hostRules = lines.map((line) => /^\|\|([a-z0-9-]+(\.[a-z0-9-]+)+)\^$/.exec(line)?.[1]).filter(Boolean);
  const trackers = [];
  for (let i = 0; trackers.length < 3 && i < hostRules.length; i += 97) {
    if (blocks(`http://${hostRules[i]}/t.gif`)) trackers.push(hostRules[i]);
  }
  for (let i = 0; blocked.length < 150; ++i) {
    const url = `http://${trackers[i % trackers.length]}/${WORDS[i % WORDS.length]}/${i}.${i % 4 ? 'gif' : 'js'}`;
    if (blocks(url)) blocked.push(url);
  }
  for (let i = 0; spared.length < 150; ++i) {
    const url = i % 2 ? `http://${FIRST_PARTY}/${WORDS[i % WORDS.length]}/img${i}.gif`
                      : `http://${CDN}/lib/${WORDS[i % WORDS.length]}-${i}.js`;
    if (!blocks(url)) spared.push(url);
  }
  say(`page: ${blocked.length} blocked subresources (${trackers.join(', ')} and path rules), ` +
      `${spared.length} spared`);
  // Interleaved, as a real page mixes them.
  const all = [];
  for (let i = 0; i < 150; ++i) all.push(spared[i], blocked[i]);
  return all;
}

const GIF = Buffer.from('R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7', 'base64');
function startServer() {
  const server = createServer((request, response) => {
    // A proxied request names its whole URL.
    const url = request.url.startsWith('http://') ? request.url : `http://${request.headers.host}${request.url}`;
    const path = new URL(url).pathname;
    if (path === '/page') {
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
      response.end(server.page);
      return;
    }
    server.log.add(url);
    const script = /\.js$/.test(path);
    response.writeHead(200, { 'Content-Type': script ? 'text/javascript' : 'image/gif', 'Cache-Control': 'no-store' });
    response.end(script ? '' : GIF);
  });
  server.log = new Set();
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const server = await startServer();
const port = server.address().port;
const subresources = makeSubresources();
server.page = '<!doctype html><html><head><title>News</title></head><body><h1>Headlines</h1>\n' +
  subresources.map((url) => (/\.js$/.test(url) ? `<script src="${url}"></script>` : `<img src="${url}" width=1 height=1>`)).join('\n') +
  '\n</body></html>';
const pageUrl = (round) => `http://${FIRST_PARTY}/page?r=${round}`;
// What one load left out: the subresources that never reached the server.
const missing = () => subresources.filter((url) => !server.log.has(url));

const proxyEnvironment = { http_proxy: `http://127.0.0.1:${port}`, no_proxy: '' };
const sides = new Sides('block');
try {
  const owner = await sides.startEngine(enginePath, chromiumPath,
    { env: proxyEnvironment, switches: ['--disable-features=HttpsUpgrades'] });
  await owner.call('hello');
  const shield = (enabled) => owner.call('shield.configure', { enabled, local: true, path: rulesPath, stamp: 1 });
  await shield(true);
  await owner.call('profile.open', { profile: 'b', private: true });
  const { tab } = await owner.call('tab.create', { profile: 'b' });
  for (let waited = 0; (await owner.call('shield.status', { tab })).rules === 0; waited += 50) {
    if (waited > 60000) throw new Error('NuvCore did not load the rule file within a minute');
    await sleep(50);
  }
  let round = 0;
  const ours = async (enabled) => {
    await shield(enabled);
    server.log.clear();
    const finished = owner.event('page.finished', tab);
    const start = performance.now();
    await owner.call('tab.navigate', { tab, url: pageUrl(++round) });
    await finished;
    return { ms: performance.now() - start, blocked: missing() };
  };

  const browser = await sides.launchPeer(chromiumPath,
    { env: proxyEnvironment, disableFeatures: ['HttpsUpgrades'] });
  const context = await browser.createBrowserContext();
  const peerPage = await context.newPage();
  const blocker = PuppeteerBlocker.parse(listText, { loadNetworkFilters: true, loadCosmeticFilters: true });
  await blocker.enableBlockingInPage(peerPage);
  const peer = async () => {
    server.log.clear();
    const start = performance.now();
    await peerPage.goto(pageUrl(++round), { waitUntil: 'load' });
    return { ms: performance.now() - start, blocked: missing() };
  };

  // One load of each kind first, so caches and code paths are warm on both sides.
  await ours(true);
  await ours(false);
  await peer();
  const times = { on: [], off: [], peer: [] };
  let agreed = 0;
  let compared = 0;
  for (let i = 1; i <= rounds; ++i) {
    const on = await ours(true);
    const off = await ours(false);
    const theirs = await peer();
    times.on.push(on.ms);
    times.off.push(off.ms);
    times.peer.push(theirs.ms);
    const ourSet = new Set(on.blocked);
    const theirSet = new Set(theirs.blocked);
    for (const url of subresources) agreed += ourSet.has(url) === theirSet.has(url) ? 1 : 0;
    compared += subresources.length;
    say(`round ${i}: NuvCore ${on.ms.toFixed(0)} ms blocking ${on.blocked.length}, ` +
        `off ${off.ms.toFixed(0)} ms blocking ${off.blocked.length}; ` +
        `peer ${theirs.ms.toFixed(0)} ms blocking ${theirs.blocked.length}`);
  }
  const on = median(times.on);
  const off = median(times.off);
  const theirs = median(times.peer);
  say(`NuvCore with blocking: ${spread(times.on, 'ms', 0)}`);
  say(`NuvCore without blocking: ${spread(times.off, 'ms', 0)}`);
  say(`peer: ${spread(times.peer, 'ms', 0)}`);
  console.log(`block: ratio ${(theirs / on).toFixed(2)}, overhead ${(on / off).toFixed(2)}, ` +
              `same blocked ${(100 * agreed / compared).toFixed(1)}%`);
} finally {
  await sides.stop();
  server.close();
}
