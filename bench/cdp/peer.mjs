// The peer: puppeteer-core driving the same Chromium binary over the same kind of pipe,
// with the same flags, evaluating "1+1" with 1 and 100 commands in flight.
//   node peer.mjs CHROMIUM SECONDS   prints {"inflight1": rate, "inflight100": rate}
import puppeteer from 'puppeteer-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { rate as measureRate } from '../rate.mjs';

const [executablePath, secondsText] = process.argv.slice(2);
const seconds = Number(secondsText || 3);
const profile = mkdtempSync(join(tmpdir(), 'nuv-cdp-peer-'));
const args = ['--no-first-run', '--no-default-browser-check', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-quic', '--disable-gpu',
  '--disable-features=WebUIOmniboxPopup,WebUIOmniboxFullPopup,WebUIOmniboxAimPopup'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');

const browser = await puppeteer.launch({
  executablePath, headless: true, pipe: true, userDataDir: profile, args,
  ignoreDefaultArgs: ['--enable-automation'],
});
const page = await browser.newPage();
const session = await page.createCDPSession();
const evaluate = () => session.send('Runtime.evaluate', { expression: '1+1' });

const rate = (inflight) => measureRate(evaluate, inflight, seconds);

const inflight1 = await rate(1);
const inflight100 = await rate(100);
await browser.close();
rmSync(profile, { recursive: true, force: true });
console.log(JSON.stringify({ inflight1, inflight100 }));
