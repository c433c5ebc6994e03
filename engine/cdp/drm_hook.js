(() => {
  if (window !== window.top) return;
  const binding = globalThis.__nuvWidevineRejected;
  addEventListener('beforeinstallprompt', event => event.stopImmediatePropagation(), true);
  let sent = false;
  const report = keySystem => {
    if (sent || keySystem !== 'com.widevine.alpha' || typeof binding !== 'function') return;
    sent = true;
    binding(JSON.stringify({keySystem}));
  };
  const requestAccess = navigator.requestMediaKeySystemAccess;
  if (typeof requestAccess === 'function') {
    navigator.requestMediaKeySystemAccess = function(keySystem, configurations) {
      return requestAccess.call(this, keySystem, configurations).catch(error => {
        if (error && error.name === 'NotSupportedError') report(keySystem);
        throw error;
      });
    };
  }
  const capabilities = navigator.mediaCapabilities;
  if (capabilities && typeof capabilities.decodingInfo === 'function') {
    const decodingInfo = capabilities.decodingInfo;
    capabilities.decodingInfo = function(configuration) {
      return decodingInfo.call(this, configuration).then(info => {
        if (info && info.supported === false) {
          const asked = configuration && configuration.keySystemConfiguration;
          report(asked && asked.keySystem);
        }
        return info;
      });
    };
  }
})()
