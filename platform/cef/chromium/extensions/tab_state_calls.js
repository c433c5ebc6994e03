// Runs `call(tabId)` for the tab of page target `targetId` in the tab identity helper's
// worker; evaluates to its answer, or false when Chromium has no such tab or refuses.
(async (targetId, call) => {
  const target = (await chrome.debugger.getTargets()).find((t) => t.id === targetId);
  if (!target || typeof target.tabId !== 'number') return false;
  try {
    return await call(target.tabId);
  } catch (e) {
    return false;  // "No tab with id": Chromium keeps off-the-record tabs from extensions
  }
})
