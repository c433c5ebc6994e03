((manifest) => {
  if (typeof chrome.management.getPermissionWarningsByManifest !== 'function') {
    throw new Error('This browser cannot review a manifest here');
  }
  return chrome.management.getPermissionWarningsByManifest(manifest);
})
