// The two sides of a browser bench on one Chromium binary: NuvCore started as its owner
// would start it (data root and socket in a fresh folder, its output in engine.log there),
// and puppeteer-core's Chromium with the switches NuvCore's layer gives its own. stop()
// ends both and removes every folder made.
import puppeteer from 'puppeteer-core';
import { spawn } from 'node:child_process';
import { mkdtempSync, openSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { OwnerLink } from './owner_link.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Features the layer turns off in its Chromium.
const LAYER_DISABLED_FEATURES = ['WebUIOmniboxPopup', 'WebUIOmniboxFullPopup', 'WebUIOmniboxAimPopup'];

export class Sides {
  constructor(name) {
    this.name = name;
    this.folders = [];
    this.engine = null;
    this.browser = null;
  }
  folder(suffix) {
    const made = mkdtempSync(join(tmpdir(), `nuv-${this.name}bench-${suffix}`));
    this.folders.push(made);
    return made;
  }
  // Starts NuvCore and connects as its owner. `env` adds variables; `switches` adds
  // engine switches.
  async startEngine(enginePath, chromiumPath, { env = {}, switches = [] } = {}) {
    const dir = this.folder('engine-');
    const log = openSync(join(dir, 'engine.log'), 'w');
    this.engine = spawn(enginePath, [`--data-root=${join(dir, 'root')}`, `--socket=${join(dir, 'owner.sock')}`,
      '--use-mock-keychain', ...switches],
    { stdio: ['ignore', log, log], env: { ...process.env, ...env, NUV_CHROMIUM: chromiumPath } });
    this.owner = await OwnerLink.connect(join(dir, 'owner.sock'), this.engine);
    return this.owner;
  }
  // Launches the peer's Chromium; `disableFeatures` adds to the layer's list.
  async launchPeer(chromiumPath, { env = {}, disableFeatures = [] } = {}) {
    const args = ['--no-first-run', '--no-default-browser-check', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-quic', '--disable-gpu',
      `--disable-features=${[...LAYER_DISABLED_FEATURES, ...disableFeatures].join(',')}`];
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    this.browser = await puppeteer.launch({ executablePath: chromiumPath, headless: true, pipe: true,
      userDataDir: this.folder('peer-'), args, env: { ...process.env, ...env },
      ignoreDefaultArgs: ['--enable-automation'] });
    return this.browser;
  }
  async stop() {
    if (this.owner && this.engine?.exitCode === null) await this.owner.call('shutdown').catch(() => {});
    if (this.browser) await this.browser.close().catch(() => {});
    const engine = this.engine;
    if (engine) {
      const ended = new Promise((resolve) => engine.exitCode !== null ? resolve() : engine.once('exit', resolve));
      await Promise.race([ended, sleep(20000)]);
      if (engine.exitCode === null && engine.signalCode === null) engine.kill('SIGKILL');
    }
    for (const made of this.folders) rmSync(made, { recursive: true, force: true });
  }
}
