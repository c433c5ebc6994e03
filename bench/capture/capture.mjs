// Times NuvCore's PDF export stream and PNG snapshot against puppeteer-core's page.pdf()
// and page.screenshot() on the same Chromium binary and the same page; see run.
//   node capture.mjs NUVCORE CHROMIUM ROUNDS
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

import { median, spread } from '../spread.mjs';

const [engine, chromium, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText) || 20;

// A page with some text, a table and a gradient: enough to make both sides work.
const rows = Array.from({ length: 200 }, (_, i) => `<tr><td>row ${i}</td><td>${i * i}</td></tr>`);
const page = `<html><body style="background:linear-gradient(#fff,#9cf)"><h1>Capture bench</h1>
<p>${'Lorem ipsum dolor sit amet. '.repeat(200)}</p><table>${rows.join('')}</table></body></html>`;
const server = createServer((request, response) => {
  response.writeHead(200, { 'Content-Type': 'text/html' });
  response.end(page);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${server.address().port}/`;

async function timed(call) {
  const started = performance.now();
  await call();
  return performance.now() - started;
}

// The owner side of NuvCore: one request at a time, replies matched by id.
async function startEngine() {
  const dir = mkdtempSync(join(tmpdir(), 'nuv-capture-bench-'));
  const socketPath = join(dir, 'owner.sock');
  const child = spawn(engine, [`--data-root=${dir}/root`, `--socket=${socketPath}`, '--use-mock-keychain'], {
    stdio: ['ignore', 'ignore', 'inherit'],
    env: { ...process.env, NUV_CHROMIUM: chromium, NUV_LOG_LEVEL: 'error' },
  });
  let socket;
  for (let i = 0; i < 300 && !socket; ++i) {
    socket = await new Promise((resolve) => {
      const s = connect(socketPath, () => resolve(s));
      s.on('error', () => resolve(null));
    });
    if (!socket) await new Promise((r) => setTimeout(r, 100));
  }
  if (!socket) throw new Error('NuvCore did not open its socket');
  const waiting = new Map();
  let buffer = '';
  socket.on('data', (chunk) => {
    buffer += chunk;
    for (let end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n')) {
      const message = JSON.parse(buffer.slice(0, end));
      buffer = buffer.slice(end + 1);
      if (message.id && waiting.has(message.id)) {
        waiting.get(message.id)(message);
        waiting.delete(message.id);
      }
    }
  });
  let next = 0;
  const call = (method, params = {}) =>
    new Promise((resolve, reject) => {
      const id = String(++next);
      waiting.set(id, (message) => (message.error ? reject(new Error(`${method}: ${message.error.message}`)) : resolve(message.result)));
      socket.write(JSON.stringify({ v: 1, id, method, params, timeout: 120 }) + '\n');
    });
  const stop = async () => {
    socket.end();
    await new Promise((resolve) => child.once('exit', resolve));
    rmSync(dir, { recursive: true, force: true });
  };
  return { call, stop };
}

async function measureOurs() {
  const { call, stop } = await startEngine();
  try {
    await call('hello');
    await call('profile.open', { profile: 'bench', private: true });
    const { tab } = await call('tab.create', { profile: 'bench' });
    await call('tab.navigate', { tab, url });
    for (let i = 0; i < 100; ++i) {
      const state = await call('script.evaluate', { tab, world: 'bench', function: '() => location.href + document.readyState' }).catch(() => null);
      if (state === url + 'complete') break;
      await new Promise((r) => setTimeout(r, 100));
    }
    const pdf = async () => {
      const { stream } = await call('page.printPDF', { tab });
      for (;;) {
        const chunk = await call('page.pdf.read', { tab, stream });
        if (chunk.eof) return;
      }
    };
    const snapshot = () => call('page.snapshot', { tab });
    await pdf();
    await snapshot();
    const pdfTimes = [];
    const snapshotTimes = [];
    for (let i = 0; i < rounds; ++i) {
      pdfTimes.push(await timed(pdf));
      snapshotTimes.push(await timed(snapshot));
    }
    return { pdf: pdfTimes, snapshot: snapshotTimes };
  } finally {
    await stop();
  }
}

// The flags the engine's layer gives Chromium, so that both sides run the same browser.
const peerArgs = ['--no-first-run', '--no-default-browser-check', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-quic', '--disable-gpu',
  '--disable-features=WebUIOmniboxPopup,WebUIOmniboxFullPopup,WebUIOmniboxAimPopup'];
if (process.getuid && process.getuid() === 0) peerArgs.push('--no-sandbox');

async function measurePeer() {
  const dir = mkdtempSync(join(tmpdir(), 'nuv-capture-peer-'));
  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    pipe: true,
    userDataDir: dir,
    args: peerArgs,
    ignoreDefaultArgs: ['--enable-automation'],
  });
  try {
    const context = await browser.createBrowserContext();
    const tab = await context.newPage();
    await tab.setViewport({ width: 800, height: 600 });
    await tab.goto(url, { waitUntil: 'load' });
    const pdf = () => tab.pdf({ printBackground: true, margin: { top: '1cm', bottom: '1cm', left: '1cm', right: '1cm' } });
    const snapshot = () => tab.screenshot({ type: 'png' });
    await pdf();
    await snapshot();
    const pdfTimes = [];
    const snapshotTimes = [];
    for (let i = 0; i < rounds; ++i) {
      pdfTimes.push(await timed(pdf));
      snapshotTimes.push(await timed(snapshot));
    }
    return { pdf: pdfTimes, snapshot: snapshotTimes };
  } finally {
    await browser.close();
    rmSync(dir, { recursive: true, force: true });
  }
}

try {
  const ours = await measureOurs();
  const peer = await measurePeer();
  for (const [side, times] of [['NuvCore', ours], ['puppeteer-core', peer]]) {
    console.error(`capture bench: ${rounds} rounds: ${side} pdf ${spread(times.pdf)}`);
    console.error(`capture bench: ${rounds} rounds: ${side} snapshot ${spread(times.snapshot)}`);
  }
  const ratio = (kind) => (median(peer[kind]) / median(ours[kind])).toFixed(2);
  console.log(`capture: pdf ratio ${ratio('pdf')}, snapshot ratio ${ratio('snapshot')}`);
} finally {
  server.close();
}
