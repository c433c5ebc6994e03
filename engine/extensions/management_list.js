(async () => {
  const rows = await new Promise((resolve, reject) => chrome.developerPrivate.getExtensionsInfo(
      {includeDisabled: true, includeTerminated: true},
      (list) => chrome.runtime.lastError ? reject(new Error(chrome.runtime.lastError.message))
                                         : resolve(list)));
  const installed = await chrome.management.getAll();
  const offBecause = new Map(installed.map((item) => [item.id, item.disabledReason]));
  const flags = (object) => Object.fromEntries(Object.entries(object || {}).filter(([, on]) => on));
  return rows.map((item) => ({
    escalated: offBecause.get(item.id) === 'permissions_increase',
    id: item.id,
    name: item.name,
    version: item.version,
    description: item.description,
    state: item.state,
    type: item.type,
    iconData: typeof item.iconUrl === 'string' &&
        item.iconUrl.startsWith('data:image/png;base64,') && item.iconUrl.length < 200000 ?
        item.iconUrl : null,
    optionsURL: (item.optionsPage && item.optionsPage.url) || null,
    location: item.location,
    disableReasons: flags(item.disableReasons),
    path: item.path || null,
    access: (item.permissions && item.permissions.runtimeHostPermissions) || null,
    incognito: !!(item.incognitoAccess && item.incognitoAccess.isActive),
    incognitoChangeable: !!(item.incognitoAccess && item.incognitoAccess.isEnabled),
    userScripts: !!(item.userScriptsAccess && item.userScriptsAccess.isActive),
    userScriptsChangeable: !!(item.userScriptsAccess && item.userScriptsAccess.isEnabled),
    commands: (item.commands || []).map((command) => ({
      name: command.name,
      description: command.description || '',
      active: !!command.isActive,
      global: command.scope === 'GLOBAL',
      action: !!command.isExtensionAction,
      shortcut: command.keybinding || '',
    })),
    views: (item.views || []).map((view) => view.type),
  }));
})()
