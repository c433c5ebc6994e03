((limit) => Promise.race([
  chrome.developerPrivate.autoUpdate().then(() => true),
  new Promise((resolve, reject) =>
      setTimeout(() => reject(new Error('The update check did not finish')), limit)),
]))
