(() => {
  if (typeof MediaDevices === 'undefined' || window.__nuvCaptureSettle) return;
  // The binding can reach a new document's world only after its first scripts ran.
  let binding = window.__nuvCapture;
  const proto = MediaDevices.prototype;
  const nativeUserMedia = proto.getUserMedia;
  const nativeDisplayMedia = proto.getDisplayMedia;
  const nativeStop = MediaStreamTrack.prototype.stop;
  const stringify = JSON.stringify;
  const tracks = new Set();
  const pickers = [];
  let last = '';
  const report = () => {
    for (const entry of tracks) if (entry.track.readyState !== 'live') tracks.delete(entry);
    const live = {};
    for (const entry of tracks) live[entry.kind] = true;
    const text = stringify({live, picking: pickers.length > 0});
    if (text === last) return;
    if (typeof binding !== 'function') binding = window.__nuvCapture;
    if (typeof binding !== 'function') {
      setTimeout(report, 50);
      return;
    }
    last = text;
    binding(text);
  };
  const kindOf = (track, display) => {
    if (!display) return track.kind === 'audio' ? 'microphone' : 'camera';
    if (track.kind === 'audio') return 'displayAudio';
    const surface = track.getSettings().displaySurface;
    return surface === 'monitor' ? 'screen' : surface === 'window' ? 'window' : 'tab';
  };
  const keep = (stream, display) => {
    for (const track of stream.getTracks()) {
      tracks.add({track, kind: kindOf(track, display)});
      track.addEventListener('ended', report);
    }
    report();
    return stream;
  };
  Object.defineProperty(proto, 'getUserMedia', {configurable: true, writable: true,
    value: function getUserMedia(constraints) {
      return nativeUserMedia.call(this, constraints).then((stream) => keep(stream, false));
    }});
  Object.defineProperty(proto, 'getDisplayMedia', {configurable: true, writable: true,
    value: function getDisplayMedia(options) {
      const devices = this;
      return new Promise((resolve, reject) => {
        pickers.push({devices, options: options || {}, resolve, reject});
        report();
      });
    }});
  // A track the page stops fires no "ended".
  Object.defineProperty(MediaStreamTrack.prototype, 'stop', {configurable: true, writable: true,
    value: function stop() { nativeStop.call(this); queueMicrotask(report); }});
  Object.defineProperty(window, '__nuvCaptureSettle', {value: (order) => {
    if (order.grant) {
      const picker = pickers.shift();
      if (!picker) return false;
      const options = {...picker.options, preferCurrentTab: true, selfBrowserSurface: 'include',
                       audio: !!(order.audio && picker.options.audio)};
      if (options.video === undefined || options.video === false) options.video = true;
      nativeDisplayMedia.call(picker.devices, options)
          .then((stream) => picker.resolve(keep(stream, true)), picker.reject)
          .finally(report);
      return true;
    }
    const kind = order.stop;
    if (kind === 'picker') {
      const refused = pickers.splice(0);
      for (const picker of refused)
        picker.reject(new DOMException('Permission denied', 'NotAllowedError'));
      report();
      return refused.length > 0;
    }
    const display = ['tab', 'window', 'screen', 'displayAudio'];
    let stopped = false;
    for (const entry of tracks) {
      if (kind && kind !== entry.kind && !(kind === 'display' && display.includes(entry.kind)))
        continue;
      nativeStop.call(entry.track);
      entry.track.dispatchEvent(new Event('ended'));
      stopped = true;
    }
    report();
    return stopped;
  }});
  report();
})()
