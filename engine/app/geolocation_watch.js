(() => {
  const geo = globalThis.Geolocation && Geolocation.prototype;
  if (!geo || typeof geo.getCurrentPosition !== 'function' ||
      Object.getOwnPropertyDescriptor(window, '__nuvGeolocationWatched')) return;
  Object.defineProperty(window, '__nuvGeolocationWatched', {value: true});
  // The binding can reach a new document's world only after its first scripts ran.
  const stringify = JSON.stringify, apply = Reflect.apply;
  const report = (message) => {
    const binding = window.__nuvGeolocationWatch;
    if (typeof binding === 'function') binding(stringify(message));
  };
  let next = 0;
  const high = (options) => !!(options && options.enableHighAccuracy);
  const once = geo.getCurrentPosition, watch = geo.watchPosition, clear = geo.clearWatch;
  // A one-time position is a use until one of its callbacks ran; an error callback goes
  // in even where the page gave none, so that a failure ends the use too.
  geo.getCurrentPosition = function (success, failure, options) {
    if (typeof success !== 'function') return apply(once, this, arguments);
    const use = ++next;
    let ended = false;
    const end = (callback) => function (...values) {
      if (!ended) { ended = true; report({stop: use}); }
      if (typeof callback === 'function') return apply(callback, this, values);
    };
    const result = apply(once, this, [end(success), end(failure), options]);
    report({start: use, high: high(options)});
    return result;
  };
  const watches = new Map();
  geo.watchPosition = function (success, failure, options) {
    const id = apply(watch, this, arguments);
    const use = ++next;
    watches.set(id, use);
    report({start: use, high: high(options)});
    return id;
  };
  geo.clearWatch = function (id) {
    const use = watches.get(id);
    if (use !== undefined) { watches.delete(id); report({stop: use}); }
    return apply(clear, this, arguments);
  };
})()
