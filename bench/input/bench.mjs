// Input speed: typing into a textarea and clicking a button through NuvCore's owner
// socket ("input.send" key downs and ups, mouse downs and ups) against puppeteer-core's
// keyboard.type and mouse.click on the same local page in the same Chromium binary. Each
// side waits for every answer before sending the next event, and the page must have seen
// every character and every click.
//   node bench.mjs ENGINE CHROMIUM CHARACTERS CLICKS
// Prints "input: typing ratio X, click ratio Y" on standard output (the peer's time over
// ours); the times go to standard error.
import { createServer } from 'node:http';

import { Sides } from '../sides.mjs';
import { spread } from '../spread.mjs';

const [enginePath, chromiumPath, charactersText, clicksText] = process.argv.slice(2);
const characters = Number(charactersText || 2000);
const clicks = Number(clicksText || 500);
const say = (text) => process.stderr.write(`input bench: ${text}\n`);

const page = `<!doctype html><html><body style="margin:0">
<textarea id="area" style="position:absolute;left:0;top:0;width:400px;height:200px"></textarea>
<button id="button" style="position:absolute;left:0;top:300px;width:100px;height:40px">b</button>
<script>document.body.dataset.clicks = 0;
button.addEventListener('click', () => { document.body.dataset.clicks = Number(document.body.dataset.clicks) + 1; });</script>
</body></html>`;
const buttonX = 50;
const buttonY = 320;
function startServer() {
  const server = createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(page);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The text both sides type, and the owner's (Mac) key codes of its characters.
const sentence = 'the quick brown fox jumps over the lazy dog ';
const text = sentence.repeat(Math.ceil(characters / sentence.length)).slice(0, characters);
const keyCodes = { a: 0, s: 1, d: 2, f: 3, h: 4, g: 5, z: 6, x: 7, c: 8, v: 9, b: 11, q: 12, w: 13,
  e: 14, r: 15, y: 16, t: 17, o: 31, u: 32, i: 34, p: 35, l: 37, j: 38, k: 40, n: 45, m: 46, ' ': 49 };

async function timed(work) {
  const started = performance.now();
  await work();
  return (performance.now() - started) / 1000;
}

// Runs each step in turn and adds its time in milliseconds to `times`, for the spread.
async function eachTimed(steps, step, times) {
  for (const item of steps) {
    const started = performance.now();
    await step(item);
    times.push(performance.now() - started);
  }
}

const server = await startServer();
const url = `http://127.0.0.1:${server.address().port}/`;
const sides = new Sides('input');
try {
  const owner = await sides.startEngine(enginePath, chromiumPath);
  await owner.call('hello');
  await owner.call('profile.open', { profile: 'b', private: true });
  const { tab } = await owner.call('tab.create', { profile: 'b', url });
  await owner.event('page.finished', tab);
  const read = (fn) => owner.call('script.evaluate', { tab, world: 'bench', function: fn });
  await read('() => document.getElementById("area").focus()');
  const times = { oursKeys: [], oursClicks: [], peerKeys: [], peerClicks: [] };
  const clickRounds = Array.from({ length: clicks });
  const oursTyping = await timed(() => eachTimed(text, async (character) => {
    const key = { tab, keyCode: keyCodes[character], characters: character, unmodified: character };
    await owner.call('input.send', { ...key, kind: 'keyDown' });
    await owner.call('input.send', { ...key, kind: 'keyUp' });
  }, times.oursKeys));
  const typed = await read('() => document.getElementById("area").value');
  if (typed !== text) throw new Error(`NuvCore typed ${typed.length} of ${text.length} characters`);
  const oursClicks = await timed(() => eachTimed(clickRounds, async () => {
    await owner.call('input.send', { tab, kind: 'mouseDown', x: buttonX, y: buttonY, clickCount: 1 });
    await owner.call('input.send', { tab, kind: 'mouseUp', x: buttonX, y: buttonY, clickCount: 1 });
  }, times.oursClicks));
  const clicked = Number(await read('() => document.body.dataset.clicks'));
  if (clicked !== clicks) throw new Error(`NuvCore clicked ${clicked} of ${clicks} times`);

  const browser = await sides.launchPeer(chromiumPath);
  const context = await browser.createBrowserContext();
  const peerPage = await context.newPage();
  await peerPage.goto(url, { waitUntil: 'load' });
  await peerPage.focus('#area');
  // keyboard.type presses one character after another; one call per character times each.
  const peerTyping = await timed(() => eachTimed(text, (character) => peerPage.keyboard.type(character),
    times.peerKeys));
  const peerTyped = await peerPage.evaluate(() => document.getElementById('area').value);
  if (peerTyped !== text) throw new Error(`puppeteer-core typed ${peerTyped.length} of ${text.length} characters`);
  const peerClicks = await timed(() => eachTimed(clickRounds, () => peerPage.mouse.click(buttonX, buttonY),
    times.peerClicks));
  const peerClicked = Number(await peerPage.evaluate(() => document.body.dataset.clicks));
  if (peerClicked !== clicks) throw new Error(`puppeteer-core clicked ${peerClicked} of ${clicks} times`);

  say(`typing ${characters} characters: NuvCore ${oursTyping.toFixed(2)} s, puppeteer-core ${peerTyping.toFixed(2)} s`);
  say(`${clicks} clicks: NuvCore ${oursClicks.toFixed(2)} s, puppeteer-core ${peerClicks.toFixed(2)} s`);
  say(`a character: NuvCore ${spread(times.oursKeys, 'ms', 2)}`);
  say(`a character: puppeteer-core ${spread(times.peerKeys, 'ms', 2)}`);
  say(`a click: NuvCore ${spread(times.oursClicks, 'ms', 2)}`);
  say(`a click: puppeteer-core ${spread(times.peerClicks, 'ms', 2)}`);
  console.log(`input: typing ratio ${(peerTyping / oursTyping).toFixed(2)}, click ratio ${(peerClicks / oursClicks).toFixed(2)}`);
} finally {
  await sides.stop();
  server.close();
}
