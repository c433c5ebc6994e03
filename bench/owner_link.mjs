// The owner's side of NuvCore's socket for the benches: newline-delimited JSON requests
// answered by id, tab events awaited by name, and every page action allowed (a navigation
// waits for it).
import { connect } from 'node:net';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Rejects when `promise` has not settled within `ms` (never when `ms` is 0).
function withTimeout(promise, ms, what) {
  if (!ms) return promise;
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} took over ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

export class OwnerLink {
  // `timeoutMs`: how long a request or an awaited event may take (0: no limit).
  constructor(socket, { timeoutMs = 0 } = {}) {
    this.socket = socket;
    this.timeoutMs = timeoutMs;
    this.buffer = '';
    this.lastId = 0;
    this.pending = new Map();      // request id -> {resolve, reject, method}
    this.eventWaiters = [];        // {matches, resolve}
    this.arrived = new Set();      // "event tab" of tab events nobody awaited yet
    this.closed = false;
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => this.receive(chunk));
    socket.on('close', () => {
      this.closed = true;
      for (const { reject } of this.pending.values()) reject(new Error('NuvCore closed its socket'));
      this.pending.clear();
    });
  }

  static async connect(path, engine, options) {
    const deadline = Date.now() + 60000;
    for (;;) {
      if (engine.exitCode !== null) throw new Error(`NuvCore exited (${engine.exitCode}) before it listened`);
      if (Date.now() > deadline) throw new Error('NuvCore did not listen within a minute');
      try {
        return new OwnerLink(await new Promise((resolve, reject) => {
          const attempt = connect(path, () => resolve(attempt));
          attempt.once('error', reject);
        }), options);
      } catch {
        // Tried often: the wait for the socket counts in a cold start's time, and an owner
        // app would hear of the socket at once.
        await sleep(5);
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
        this.eventArrived(message);
        continue;
      }
      const call = this.pending.get(message.id);
      if (!call) continue;
      this.pending.delete(message.id);
      if ('result' in message) call.resolve(message.result);
      else call.reject(new Error(`NuvCore answered ${call.method} with ${JSON.stringify(message.error)}`));
    }
  }

  eventArrived(message) {
    if (message.event === 'page.action') {
      // Every main-frame navigation waits for the owner's word: this owner allows each.
      const { tab, request } = message.params;
      this.call('page.actionReply', { tab, request, allow: true }).catch(() => {});
    }
    const waiter = this.eventWaiters.find((w) => w.matches(message));
    if (waiter) {
      this.eventWaiters.splice(this.eventWaiters.indexOf(waiter), 1);
      waiter.resolve(message);
    } else if (typeof message.params?.tab === 'string') {
      this.arrived.add(`${message.event} ${message.params.tab}`);
    }
  }

  call(method, params) {
    if (this.closed) return Promise.reject(new Error('NuvCore closed its socket'));
    const id = String(++this.lastId);
    const reply = new Promise((resolve, reject) => this.pending.set(id, { resolve, reject, method }));
    const request = params === undefined ? { v: 1, id, method } : { v: 1, id, method, params };
    this.socket.write(JSON.stringify(request) + '\n');
    return withTimeout(reply, this.timeoutMs, method);
  }

  // The next event `name` of `tab` from now on.
  event(name, tab) {
    const key = `${name} ${tab}`;
    this.arrived.delete(key);
    const message = new Promise((resolve) => this.eventWaiters.push({
      matches: (m) => m.event === name && m.params?.tab === tab, resolve,
    }));
    return withTimeout(message, this.timeoutMs, name);
  }

  // Resolves once the event `name` of `tab` has come, whether before this call or after:
  // a new tab's events may come before the reply that names the tab.
  tabEvent(name, tab) {
    if (this.arrived.delete(`${name} ${tab}`)) return Promise.resolve();
    return this.event(name, tab);
  }

  // Drops what is kept of a closed tab's events.
  forget(tab) {
    for (const key of this.arrived) if (key.endsWith(` ${tab}`)) this.arrived.delete(key);
  }
}
