// Installed once in the tab identity helper's worker: reports each tab's sound, mute and
// zoom changes for its page target through the layer's binding. Only the layer evaluates
// in this worker, so everything it reports is Chromium's own view of the tab.
((bindingName) => {
  const report = globalThis[bindingName];
  if (typeof report !== 'function' || globalThis.__nuvTabStateWatch) return false;
  globalThis.__nuvTabStateWatch = true;
  // One report at a time, in the order Chromium told them.
  let queue = Promise.resolve();
  const send = (tabId, state) => {
    queue = queue.then(async () => {
      // A tab of an off-the-record context is listed here too, with its tab id.
      const target = (await chrome.debugger.getTargets())
          .find((t) => t.type === 'page' && t.tabId === tabId);
      if (target) report(JSON.stringify(Object.assign({targetId: target.id}, state)));
    }).catch(() => {});
  };
  const sound = (tab) => ({
    audible: tab.audible === true,
    muted: !!(tab.mutedInfo && tab.mutedInfo.muted),
  });
  chrome.tabs.onUpdated.addListener((tabId, change, tab) => {
    if ('audible' in change || 'mutedInfo' in change) send(tabId, sound(tab));
  });
  chrome.tabs.onZoomChange.addListener((change) => {
    send(change.tabId, {zoom: change.newZoomFactor});
  });
  // Tabs that made sound before the watch began.
  chrome.tabs.query({audible: true}).then((tabs) => {
    for (const tab of tabs) send(tab.id, sound(tab));
  }, () => {});
  return true;
})
