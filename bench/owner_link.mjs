// The owner's side of NuvCore's socket for the benches: requests answered by id, tab
// events awaited by name, and every page action allowed (a navigation waits for it).
import { connect } from 'node:net';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class OwnerLink {
  constructor(socket) {
    this.socket = socket;
    this.buffer = '';
    this.lastId = 0;
    this.pending = new Map();
    this.events = [];
    this.eventWaiters = [];
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => this.receive(chunk));
    socket.on('close', () => {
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
        return new OwnerLink(await new Promise((resolve, reject) => {
          const attempt = connect(path, () => resolve(attempt));
          attempt.once('error', reject);
        }));
      } catch {
        await sleep(20);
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
        if (message.event === 'page.action') {
          // Every main-frame navigation waits for the owner's word: this owner allows each.
          const { tab, request } = message.params;
          this.call('page.actionReply', { tab, request, allow: true }).catch(() => {});
        }
        const waiter = this.eventWaiters.find((w) => w.matches(message));
        if (waiter) {
          this.eventWaiters.splice(this.eventWaiters.indexOf(waiter), 1);
          waiter.resolve(message);
        }
        continue;
      }
      const call = this.pending.get(message.id);
      if (!call) continue;
      this.pending.delete(message.id);
      if ('result' in message) call.resolve(message.result);
      else call.reject(new Error(`NuvCore answered ${call.method} with ${JSON.stringify(message.error)}`));
    }
  }
  call(method, params) {
    const id = String(++this.lastId);
    const reply = new Promise((resolve, reject) => this.pending.set(id, { resolve, reject, method }));
    this.socket.write(JSON.stringify({ v: 1, id, method, params }) + '\n');
    return reply;
  }
  event(name, tab) {
    return new Promise((resolve) => this.eventWaiters.push({
      matches: (message) => message.event === name && message.params?.tab === tab, resolve,
    }));
  }
}
