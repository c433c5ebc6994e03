(() => {
  if (typeof CredentialsContainer === 'undefined' || window.__nuvWebAuthnSettle) return;
  // The binding can reach a new document's world only after its first scripts ran.
  let binding = window.__nuvWebAuthn;
  const ready = () => {
    if (typeof binding !== 'function') binding = window.__nuvWebAuthn;
    return typeof binding === 'function';
  };
  const proto = CredentialsContainer.prototype;
  const stringify = JSON.stringify;
  const calls = new Map();
  let next = 0;
  // ArrayBuffers and views travel as base64url, as WebAuthn's JSON forms write them.
  const encode = (value) => {
    if (value instanceof ArrayBuffer || ArrayBuffer.isView(value)) {
      const bytes = value instanceof ArrayBuffer ? new Uint8Array(value)
          : new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
      let text = '';
      for (const byte of bytes) text += String.fromCharCode(byte);
      return btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
    }
    if (Array.isArray(value)) return value.map(encode);
    if (value && typeof value === 'object') {
      const out = {};
      for (const key of Object.keys(value)) out[key] = encode(value[key]);
      return out;
    }
    return value;
  };
  const aborted = (signal) =>
      signal.reason !== undefined ? signal.reason : new DOMException('The operation was aborted.', 'AbortError');
  const wrap = (type, native) => function (options) {
    // Without the engine to ask, Chromium decides alone.
    if (!options || !options.publicKey || !ready()) return native.call(this, options);
    const container = this;
    const signal = options.signal;
    if (signal && signal.aborted) return Promise.reject(aborted(signal));
    const call = ++next;
    return new Promise((resolve, reject) => {
      calls.set(call, {resolve, reject, run: () => native.call(container, options)});
      if (signal) signal.addEventListener('abort', () => {
        if (!calls.delete(call)) return;
        binding(stringify({cancel: call}));
        reject(aborted(signal));
      });
      binding(stringify({call, type, mediation: String(options.mediation || ''),
                         publicKey: encode(options.publicKey)}));
    });
  };
  Object.defineProperty(proto, 'create', {configurable: true, writable: true,
                                          value: wrap('create', proto.create)});
  Object.defineProperty(proto, 'get', {configurable: true, writable: true,
                                       value: wrap('get', proto.get)});
  Object.defineProperty(window, '__nuvWebAuthnSettle', {value: (call, name, message) => {
    const pending = calls.get(call);
    if (!pending) return false;
    calls.delete(call);
    if (name) pending.reject(new DOMException(message, name));
    else pending.run().then(pending.resolve, pending.reject);
    return true;
  }});
})()
