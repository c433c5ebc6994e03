(() => {
  const ask = globalThis.__nuvLayerPermission;
  if (typeof ask !== 'function') return;
  try { delete globalThis.__nuvLayerPermission; } catch (e) {}
  const waiting = new Map();
  let next = 0;
  Object.defineProperty(globalThis, 'CPP_VALUE', {value: (id) => {
    const resume = waiting.get(id);
    waiting.delete(id);
    if (resume) resume();
  }});
  const permissions = navigator.permissions;
  const query = permissions && permissions.query.bind(permissions);
  // Resolves once the page may go on: at once when Chromium has decided already. Gives
  // the ask's id when the owner was asked, 0 otherwise.
  const decide = async (descriptors, mask) => {
    if (query) {
      try {
        const states = await Promise.all(descriptors.map((d) => query(d).then((s) => s.state)));
        if (states.every((state) => state !== 'prompt')) return 0;
      } catch (e) {}
    }
    const id = ++next;
    const answered = new Promise((resolve) => waiting.set(id, resolve));
    ask(JSON.stringify({id, mask}));
    await answered;
    return id;
  };
  // Tells the layer that the call an ask was for has finished, so that a one-time grant
  // may end. Promise's own `then`, kept from before any page script, so that the page
  // cannot hold a grant by replacing it.
  const then = Promise.prototype.then;
  const finished = (id) => { if (id) ask(JSON.stringify({done: id})); };
  const settle = (id, result) => {
    if (!id) return;
    if (result && typeof result.then === 'function') {
      then.call(result, () => finished(id), () => finished(id));
    } else {
      finished(id);
    }
  };
  // Callbacks that report the end of the call the ask was for.
  const reporting = (id, args) => args.map((arg) => typeof arg !== 'function' ? arg :
      function (...values) { finished(id); return arg.apply(this, values); });
  const wrap = (target, method, describe, returnsPromise = true) => {
    if (!target || typeof target[method] !== 'function') return;
    const original = target[method];
    target[method] = function (...args) {
      const [descriptors, mask] = describe(...args);
      if (!mask) return original.apply(this, args);
      const run = decide(descriptors, mask).then((id) => {
        if (!returnsPromise) return original.apply(this, id ? reporting(id, args) : args);
        const result = original.apply(this, args);
        settle(id, result);
        return result;
      });
      return returnsPromise ? run : undefined;
    };
  };
  const camera = {name: 'camera'}, microphone = {name: 'microphone'};
  const geolocation = {name: 'geolocation'};
  wrap(globalThis.MediaDevices && MediaDevices.prototype, 'getUserMedia', (c) => {
    const video = !!(c && c.video), audio = !!(c && c.audio);
    return [[...(video ? [camera] : []), ...(audio ? [microphone] : [])],
            (video ? 0x4 : 0) | (audio ? 0x1000 : 0)];
  });
  const geo = globalThis.Geolocation && Geolocation.prototype;
  wrap(geo, 'getCurrentPosition', () => [[geolocation], 0x100], false);
  if (geo && typeof geo.watchPosition === 'function') {
    // A watch id is returned at once; the real watch starts after the answer.
    const watch = geo.watchPosition, clear = geo.clearWatch;
    const watches = new Map();
    let nextWatch = 0;
    geo.watchPosition = function (...args) {
      const id = 0x40000000 + ++nextWatch;
      watches.set(id, null);
      decide([geolocation], 0x100).then((ask) => {
        if (watches.has(id)) {
          watches.set(id, watch.apply(this, ask ? reporting(ask, args) : args));
        } else {
          finished(ask);
        }
      });
      return id;
    };
    geo.clearWatch = function (id) {
      if (!watches.has(id)) return clear.call(this, id);
      const real = watches.get(id);
      watches.delete(id);
      if (real !== null) clear.call(this, real);
    };
  }
  wrap(globalThis.Notification, 'requestPermission', () => [[{name: 'notifications'}], 0x8000]);
  const clipboard = globalThis.Clipboard && Clipboard.prototype;
  wrap(clipboard, 'read', () => [[{name: 'clipboard-read'}], 0x10]);
  wrap(clipboard, 'readText', () => [[{name: 'clipboard-read'}], 0x10]);
  wrap(globalThis.Navigator && Navigator.prototype, 'requestMIDIAccess',
       (o) => (o && o.sysex) ? [[{name: 'midi', sysex: true}], 0x2000] : [[], 0]);
  wrap(globalThis, 'queryLocalFonts', () => [[{name: 'local-fonts'}], 0x80]);
  wrap(globalThis, 'getScreenDetails', () => [[{name: 'window-management'}], 0x800000]);
  wrap(globalThis.Document && Document.prototype, 'requestStorageAccess',
       () => [[{name: 'storage-access'}], 0x100000]);
  wrap(globalThis.IdleDetector, 'requestPermission', () => [[{name: 'idle-detection'}], 0x800]);
  wrap(globalThis.Keyboard && Keyboard.prototype, 'lock', () => [[{name: 'keyboard-lock'}], 0x10000]);
  // The page's live camera and microphone tracks, for the browser's capture indicator.
  // Chromium's own stop, clone and getUserMedia are kept before any page script, so only
  // real tracks count.
  const devices = globalThis.MediaDevices && MediaDevices.prototype;
  const Track = globalThis.MediaStreamTrack && MediaStreamTrack.prototype;
  if (devices && Track && typeof devices.getUserMedia === 'function') {
    const userMedia = devices.getUserMedia, stop = Track.stop, clone = Track.clone;
    const kindOf = Object.getOwnPropertyDescriptor(Track, 'kind').get;
    const stateOf = Object.getOwnPropertyDescriptor(Track, 'readyState').get;
    const tracksOf = MediaStream.prototype.getTracks;
    const listen = EventTarget.prototype.addEventListener;
    const live = new Set();
    let reported = '';
    const count = () => {
      const access = {camera: false, microphone: false};
      for (const track of live) {
        if (stateOf.call(track) !== 'live') {
          live.delete(track);
        } else {
          access[kindOf.call(track) === 'video' ? 'camera' : 'microphone'] = true;
        }
      }
      const text = JSON.stringify({access});
      if (text !== reported) { reported = text; ask(text); }
    };
    const keep = (track) => {
      live.add(track);
      listen.call(track, 'ended', count);
      return track;
    };
    devices.getUserMedia = function (...args) {
      return then.call(userMedia.apply(this, args), (stream) => {
        for (const track of tracksOf.call(stream)) keep(track);
        count();
        return stream;
      });
    };
    Track.stop = function () {
      const result = stop.call(this);
      if (live.has(this)) count();
      return result;
    };
    Track.clone = function () {
      const copy = clone.call(this);
      if (live.has(this)) keep(copy);
      return copy;
    };
  }
})()
