(() => {
if (globalThis.__nuvPointerLockRun) return;
const report = globalThis.__nuvLayerPointerLock;
if (typeof report !== 'function') return;
globalThis.__nuvPointerLockRun = true;
// Only a lock change that Chromium itself dispatched counts, and the state is read back
// from the document: a page can neither make a trusted event nor fake the locked element.
document.addEventListener('pointerlockchange', (event) => {
  if (!event.isTrusted) return;
  report(document.pointerLockElement ? 'locked' : 'unlocked');
}, true);
})()
