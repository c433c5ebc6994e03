(() => {
const bindingName = BINDING, handlerNames = NAMES;
const binding = globalThis[bindingName];
if (typeof binding !== 'function') return;
// A bridge that runs again in the same context (a new-document script that also ran at
// once) keeps the calls already waiting: replies to them must still find them.
const stateKey = Symbol.for('nuvScriptRelayState');
if (!globalThis[stateKey]) {
  const words = new Uint32Array(4);
  crypto.getRandomValues(words);
  Object.defineProperty(globalThis, stateKey, {value: {pending: new Map(), serial: 0,
    prefix: Array.from(words, (word) => word.toString(16)).join('-')}});
}
const state = globalThis[stateKey], pending = state.pending, prefix = state.prefix;
const stringify = JSON.stringify, arm = setTimeout, disarm = clearTimeout;
Object.defineProperty(globalThis, 'nuvScriptRelay', {value: binding, configurable: true});
const handlers = {};
for (const name of handlerNames) {
  handlers[name] = Object.freeze({postMessage(body) {
    if (pending.size >= 128) return Promise.reject(new Error('Too many relay requests'));
    const id = prefix + ':' + (++state.serial);
    return new Promise((resolve, reject) => {
      const timer = arm(() => { pending.delete(id); reject(new Error('Relay timed out')); },
                        name === 'nuvPasskeys' ? 600000 : 20000);
      pending.set(id, {resolve, reject, timer});
      try {
        binding(stringify({id, name, body}));
      } catch (error) {
        disarm(timer);
        pending.delete(id);
        reject(error);
      }
    });
  }});
}
Object.defineProperty(globalThis, '__nuvScriptReply', {configurable: true, value(id, value, error) {
  const call = pending.get(id);
  if (!call) return;
  pending.delete(id);
  disarm(call.timer);
  if (error) call.reject(new Error(error)); else call.resolve(value);
}});
Object.defineProperty(globalThis, 'webkit', {configurable: true, value: {messageHandlers: handlers}});
})();

