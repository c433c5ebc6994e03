((id) => {
  globalThis.__nuvNativeRemoval = {id, done: false, error: null};
  return {nativeConsent: true};
})
