(async (id, hostAccess, add, remove) => {
  await chrome.developerPrivate.updateExtensionConfiguration({extensionId: id, hostAccess});
  for (const pattern of add) await chrome.developerPrivate.addHostPermission(id, pattern);
  for (const pattern of remove) await chrome.developerPrivate.removeHostPermission(id, pattern);
  return true;
})
