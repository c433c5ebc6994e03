(() => {
  if (typeof MediaSession === 'undefined' || window.__nuvMediaSessionWrapped) return;
  Object.defineProperty(window, '__nuvMediaSessionWrapped', {value: true});
  const proto = MediaSession.prototype;
  const nativeSetActionHandler = proto.setActionHandler;
  const stringify = JSON.stringify, parse = JSON.parse;
  const handlers = new Map();
  const changed = () => document.dispatchEvent(new CustomEvent('__nuvMediaSessionChanged',
      {detail: stringify([...handlers.keys()])}));
  Object.defineProperty(proto, 'setActionHandler', {configurable: true, writable: true,
    value: function setActionHandler(action, handler) {
      const result = nativeSetActionHandler.call(this, action, handler);
      if (handler) handlers.set(String(action), handler); else handlers.delete(String(action));
      changed();
      return result;
    }});
  const watchSetter = (target, name) => {
    const descriptor = Object.getOwnPropertyDescriptor(target, name);
    if (!descriptor || !descriptor.set) return;
    Object.defineProperty(target, name, {...descriptor, set(value) {
      descriptor.set.call(this, value);
      changed();
    }});
  };
  watchSetter(proto, 'metadata');
  watchSetter(proto, 'playbackState');
  if (typeof MediaMetadata !== 'undefined') {
    for (const name of ['title', 'artist', 'album', 'artwork'])
      watchSetter(MediaMetadata.prototype, name);
  }
  document.addEventListener('__nuvMediaAction', (event) => {
    let details;
    try { details = parse(event.detail); } catch (e) { return; }
    const handler = handlers.get(details.action);
    if (handler) handler.call(navigator.mediaSession, details);
  });
})()
