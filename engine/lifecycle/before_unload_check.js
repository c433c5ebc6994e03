(() => {
  const event = document.createEvent('BeforeUnloadEvent');
  event.initEvent('beforeunload', false, true);
  window.dispatchEvent(event);
  const wantsToStay = event.defaultPrevented ||
      (typeof event.returnValue === 'string' && event.returnValue !== '');
  return wantsToStay && navigator.userActivation.hasBeenActive;
})()
