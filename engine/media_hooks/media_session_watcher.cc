/*
 * Carries a page's media session between two script worlds by way of DOM events on their shared
 * document. The wrapper, in the page's world, keeps the action handlers the page registers and
 * announces changes; the watcher, in the engine's world, answers each announcement by reading the
 * session and reporting it through the binding. MediaActionExpression goes the other way:
 * evaluated beside the watcher, it dispatches an event that makes the wrapper call the page's
 * handler.
 */
#include "engine/media_hooks/media_session_watcher.h"

#include "engine/base/values.h"

namespace nc {

// The events between the two worlds carry JSON text: only primitive values cross worlds.
const char* const kMediaSessionWrapperSource = R"JS((() => {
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
})())JS";

// Reports are compared as text, so an unchanged session is not sent again. The variable last is
// set only once the binding exists; setting it earlier would make the retry after 50 ms look like
// a repeat and lose the report. Reporting waits for a microtask, so a page script that sets
// metadata and several handlers in one run is normally described once, in its final state.
const char* const kMediaSessionWatcherSource = R"JS((() => {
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
})())JS";

// True means that the event was dispatched, not that the page's handler succeeded. An action
// missing from the watcher's last list gives false, as does a document without the watcher.
std::string MediaActionExpression(const std::string& action, double seconds) {
  Json details = {{"action", action}};
  // The seconds travel under the key that the Media Session API gives each action: "seekto" with
  // 12.5 becomes {"action":"seekto","seekTime":12.5}. Other actions carry no number.
  if (action == "seekforward" || action == "seekbackward") details["seekOffset"] = seconds;
  if (action == "seekto") details["seekTime"] = seconds;
  // The details are encoded twice: the inner JSON makes the text, the outer one turns it into a
  // JavaScript string literal, which the wrapper parses again.
  return "(() => { const state = window.__nuvMediaSessionWatcher;"
         " if (!state || !state.actions.includes(" +
         JSON(action) +
         ")) return false;"
         " document.dispatchEvent(new CustomEvent('__nuvMediaAction', {detail: " +
         JSON(JSON(details)) + "})); return true; })()";
}

}  // namespace nc
