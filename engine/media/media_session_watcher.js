(() => {
  if (window.__nuvMediaSessionWatcher) return;
  window.__nuvMediaSessionWatcher = {actions: []};
  const state = window.__nuvMediaSessionWatcher;
  let last = '';
  const report = () => {
    const session = navigator.mediaSession;
    const metadata = session && session.metadata;
    const artwork = metadata ? [...metadata.artwork].map(
        (image) => ({src: image.src, sizes: image.sizes || '', type: image.type || ''})) : [];
    const text = JSON.stringify({
      available: !!metadata || state.actions.length > 0,
      title: metadata ? metadata.title : '',
      artist: metadata ? metadata.artist : '',
      album: metadata ? metadata.album : '',
      artwork,
      playbackState: session ? session.playbackState : 'none',
      actions: state.actions,
    });
    if (text === last) return;
    // The binding can reach a new document's world only after its first scripts ran.
    if (typeof __nuvMediaSession !== 'function') {
      setTimeout(report, 50);
      return;
    }
    last = text;
    __nuvMediaSession(text);
  };
  document.addEventListener('__nuvMediaSessionChanged', (event) => {
    try {
      const actions = JSON.parse(event.detail);
      if (Array.isArray(actions)) state.actions = actions.map(String);
    } catch (e) {}
    queueMicrotask(report);
  });
  report();
})()
