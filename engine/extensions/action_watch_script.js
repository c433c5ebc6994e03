// The action watch, evaluated in an extension's service worker as a function of the page
// identity {windowId, tabId}: it answers the action state of that tab. Its first run in a
// worker wraps the action setters, so that every later change of the action raises an
// "action.changed" notice through the bridge binding, and keeps the icons the extension
// sets (the action API has no icon getter).
async (identity) => {
  const root = globalThis;
  const action = root.chrome && root.chrome.action;
  if (!action) return {action: false};

  const kMaxIconSide = 256;
  const kMaxIconBytes = 150000;
  const kCountPlaceholder = '<<declarativeNetRequestActionCount>>';

  // The entry of the largest numeric key of a dictionary of sizes.
  function largest(sizes) {
    let best = null;
    for (const key of Object.keys(sizes)) {
      const size = Number(key);
      if (Number.isFinite(size) && (best === null || size > best)) best = size;
    }
    return best === null ? undefined : sizes[best];
  }

  async function dataURL(blob) {
    const bytes = new Uint8Array(await blob.arrayBuffer());
    if (bytes.length > kMaxIconBytes) return null;
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return 'data:image/png;base64,' + btoa(text);
  }

  function fits(width, height) {
    return width > 0 && height > 0 && width <= kMaxIconSide && height <= kMaxIconSide;
  }

  async function drawn(draw, width, height) {
    if (!fits(width, height)) return null;
    const canvas = new OffscreenCanvas(width, height);
    draw(canvas.getContext('2d'));
    return dataURL(await canvas.convertToBlob({type: 'image/png'}));
  }

  async function captureIcon(details) {
    let image = details.imageData;
    if (image && typeof image === 'object' && !('width' in image)) image = largest(image);
    if (image) {
      return drawn((context) => context.putImageData(image, 0, 0), image.width, image.height);
    }
    let path = details.path;
    if (path && typeof path === 'object') path = largest(path);
    if (typeof path !== 'string') return null;
    const response = await fetch(chrome.runtime.getURL(path.replace(/^\//, '')));
    if (!response.ok) return null;
    const blob = await response.blob();
    if (blob.type === 'image/png') return dataURL(blob);
    const bitmap = await createImageBitmap(blob);
    return drawn((context) => context.drawImage(bitmap, 0, 0), bitmap.width, bitmap.height);
  }

  function install() {
    const binding = root.__nuvExtensionBridge;
    const icons = new Map();  // Chromium tab id (-1: every tab) -> PNG data URL
    const notify = (tabId) => {
      try {
        binding(JSON.stringify({op: 'action.changed', tabId: Number.isInteger(tabId) ? tabId : null}));
      } catch (ignored) {
      }
    };
    const tabOf = (first) =>
        typeof first === 'number' ? first : first && typeof first === 'object' ? first.tabId : undefined;
    for (const name of ['setBadgeText', 'setBadgeBackgroundColor', 'setBadgeTextColor', 'setTitle',
                        'setPopup', 'enable', 'disable']) {
      const original = action[name];
      if (typeof original !== 'function') continue;
      action[name] = function(...args) {
        const result = original.apply(this, args);
        const tabId = tabOf(args[0]);
        Promise.resolve(result).then(() => notify(tabId), () => notify(tabId));
        return result;
      };
    }
    const setIcon = action.setIcon;
    if (typeof setIcon === 'function') {
      action.setIcon = function(details, ...rest) {
        const result = setIcon.call(this, details, ...rest);
        const tabId = details && Number.isInteger(details.tabId) ? details.tabId : undefined;
        const key = tabId === undefined ? -1 : tabId;
        captureIcon(details || {}).catch(() => null).then((icon) => {
          if (icon) {
            icons.set(key, icon);
          } else {
            icons.delete(key);
          }
          notify(tabId);
        });
        return result;
      };
    }
    Object.defineProperty(root, '__nuvActionWatch', {value: {icons, notify, following: false}});
  }

  // Chromium drops a tab's own action values when the tab navigates; the icons kept here
  // follow. Added at the first read, never at start: a listener would wake the worker
  // for every page.
  function follow(watch) {
    watch.following = true;
    chrome.tabs.onUpdated.addListener((tabId, change) => {
      if (!change || !('url' in change)) return;
      watch.icons.delete(tabId);
      watch.notify(tabId);
    });
    chrome.tabs.onRemoved.addListener((tabId) => watch.icons.delete(tabId));
  }

  if (!root.__nuvActionWatch) install();
  const watch = root.__nuvActionWatch;
  if (!watch.following) follow(watch);

  const mismatch = {action: true, error: 'Native page identity no longer matches this profile/window'};
  let tab;
  try {
    tab = await chrome.tabs.get(identity.tabId);
  } catch (gone) {
    return mismatch;
  }
  if (!tab || tab.id !== identity.tabId || tab.windowId !== identity.windowId) return mismatch;

  const details = {tabId: identity.tabId};
  const [title, badge, background, color, enabled, popup] = await Promise.all([
    action.getTitle(details),
    action.getBadgeText(details),
    action.getBadgeBackgroundColor(details),
    typeof action.getBadgeTextColor === 'function' ? action.getBadgeTextColor(details) : null,
    typeof action.isEnabled === 'function' ? action.isEnabled(identity.tabId) : true,
    action.getPopup(details),
  ]);
  const countHidden = badge === kCountPlaceholder;
  const own = watch.icons.get(identity.tabId);
  const everywhere = watch.icons.get(-1);
  return {
    action: true,
    tabId: identity.tabId,
    title,
    badge: countHidden ? '' : badge,
    countHidden,
    background,
    color,
    enabled,
    popup: Boolean(popup),
    icon: own || everywhere || null,
    iconEverywhere: own === undefined && everywhere !== undefined,
  };
}
