(() => {
  if (window.__nuvPipWatcher) return;
  const state = window.__nuvPipWatcher = {window: null};
  let last = '';
  const describe = () => {
    const video = document.pictureInPictureElement;
    if (!video) return {active: false};
    return {active: true, paused: video.paused, muted: video.muted,
            currentTime: video.currentTime,
            duration: Number.isFinite(video.duration) ? video.duration : null,
            playbackRate: video.playbackRate,
            width: state.window ? state.window.width : 0,
            height: state.window ? state.window.height : 0};
  };
  const report = () => {
    const text = JSON.stringify(describe());
    if (text === last) return;
    // The binding can reach a new document's world only after its first scripts ran.
    if (typeof __nuvPictureInPicture !== 'function') {
      setTimeout(report, 50);
      return;
    }
    last = text;
    __nuvPictureInPicture(text);
  };
  const soon = () => queueMicrotask(report);
  document.addEventListener('enterpictureinpicture', (event) => {
    state.window = event.pictureInPictureWindow;
    if (state.window) state.window.addEventListener('resize', soon);
    soon();
  }, true);
  document.addEventListener('leavepictureinpicture', () => { state.window = null; soon(); }, true);
  for (const type of ['play', 'pause', 'volumechange', 'ratechange', 'seeked'])
    document.addEventListener(type, soon, true);
  report();
})()
