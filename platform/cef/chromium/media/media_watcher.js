(() => {
if (globalThis.__nuvMediaControl) return;
const report = globalThis.__nuvLayerMedia;
if (typeof report !== 'function') return;
try {
  // Taken before any page script runs (the world is ours alone, so this only guards
  // against the watcher's own later changes).
  const arm = setTimeout.bind(window), every = setInterval.bind(window);
  const stopEvery = clearInterval.bind(window), listen = window.addEventListener.bind(window);
  const stringify = JSON.stringify, finite = isFinite;
  const Media = HTMLMediaElement, Video = HTMLVideoElement;
  const tracked = new Set(), mutedHere = new Set();
  let pending = null, running = null, last = '', clock = null, muteAll = false, webAudio = 0;

  const playing = (el) => !el.paused && !el.ended && el.readyState >= 2;
  // A video without a sound track decodes no audio: it is silent once it has played a bit.
  const loud = (el) => playing(el) && !el.muted && el.volume !== 0 &&
      !('webkitAudioDecodedByteCount' in el && el.webkitAudioDecodedByteCount === 0 &&
        el.currentTime > 1.5);
  const primary = () => {
    let chosen = null;
    for (const el of [...tracked]) {
      if (!el.isConnected && el.paused) {
        tracked.delete(el);
        continue;
      }
      if (!playing(el)) continue;
      if (!chosen || loud(el)) chosen = el;
    }
    if (chosen) return chosen;
    for (const el of tracked) if (el.isConnected) return el;
    return null;
  };
  const text = (value) => typeof value === 'string' ? value : '';
  const session = (mediaSession) => {
    const meta = mediaSession ? mediaSession.metadata : null;
    if (!meta) return null;
    const artwork = [];
    for (const image of Array.from(meta.artwork || []).slice(0, 16)) {
      artwork.push({src: text(image.src), sizes: text(image.sizes)});
    }
    return {title: text(meta.title), artist: text(meta.artist), album: text(meta.album), artwork};
  };
  const send = (discrete) => {
    let anyPlaying = false, anyLoud = webAudio > 0;
    for (const el of tracked) {
      if (playing(el)) anyPlaying = true;
      if (loud(el)) anyLoud = true;
    }
    const el = primary();
    if (!el) {
      clock = null;
    } else if (discrete || !clock || clock.el !== el) {
      clock = {el, t: el.currentTime};
    }
    const media = el ? {t: clock.t, d: finite(el.duration) ? el.duration : -1, paused: el.paused,
                        muted: el.muted || el.volume === 0, loop: el.loop,
                        video: el instanceof Video} : null;
    const mediaSession = navigator.mediaSession;
    const next = stringify({audible: anyLoud, playing: anyPlaying, session: session(mediaSession),
                            sessionState: mediaSession ? String(mediaSession.playbackState) : 'none',
                            media});
    if (next !== last) {
      last = next;
      report(next);
    }
    if (anyPlaying && !running) {
      running = every(() => send(false), 1000);
    } else if (!anyPlaying && running) {
      stopEvery(running);
      running = null;
    }
  };
  const schedule = () => {
    if (pending) return;
    pending = arm(() => {
      pending = null;
      send(true);
    }, 40);
  };
  const mute = (el) => {
    if (el.muted) return;
    el.muted = true;
    mutedHere.add(el);
  };
  for (const type of ['play', 'playing', 'pause', 'ended', 'volumechange', 'emptied',
                      'loadedmetadata', 'durationchange', 'seeked', 'ratechange', 'waiting']) {
    listen(type, (event) => {
      const el = event.target;
      if (!(el instanceof Media)) return;
      tracked.add(el);
      // A muted tab stays silent when the page unmutes or starts an element.
      if (muteAll) mute(el);
      schedule();
    }, {capture: true, passive: true});
  }
  const control = (action, value) => {
    if (action === 'pause') {
      for (const el of tracked) if (!el.paused) el.pause();
      return true;
    }
    const el = primary();
    if (!el) return false;
    if (action === 'play') {
      const started = el.play();
      if (started && started.catch) started.catch(() => {});
      return true;
    }
    if (action === 'seekto' && typeof value === 'number' && finite(value)) {
      el.currentTime = Math.max(0, value);
      return true;
    }
    return false;
  };
  // Muting restores only the elements the watcher muted itself.
  const setMuted = (on) => {
    muteAll = on;
    if (on) {
      for (const el of document.querySelectorAll('audio, video')) tracked.add(el);
      for (const el of tracked) mute(el);
    } else {
      for (const el of mutedHere) el.muted = false;
      mutedHere.clear();
    }
    schedule();
    return true;
  };
  const setWebAudio = (count) => {
    webAudio = count;
    schedule();
    return true;
  };
  Object.defineProperty(globalThis, '__nuvMediaControl', {value: control});
  Object.defineProperty(globalThis, '__nuvMediaMute', {value: setMuted});
  Object.defineProperty(globalThis, '__nuvMediaWebAudio', {value: setWebAudio});
} catch (error) {
  report('install: ' + (error && error.message));
}
})()
