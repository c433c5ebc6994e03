(() => {
  if (window.__nuvTextInputWatcher) return;
  window.__nuvTextInputWatcher = true;
  const textTypes = ['text', 'search', 'email', 'url', 'tel', 'password', 'number'];
  const focused = () => {
    let element = document.activeElement;
    while (element && element.shadowRoot && element.shadowRoot.activeElement)
      element = element.shadowRoot.activeElement;
    return element;
  };
  const stateOf = (element) => {
    let inputType = 'none';
    if (element instanceof HTMLInputElement && textTypes.includes(element.type)) {
      inputType = element.type;
    } else if (element instanceof HTMLTextAreaElement) {
      inputType = 'textarea';
    } else if (element instanceof HTMLElement && element.isContentEditable) {
      inputType = 'contenteditable';
    }
    const locked = element && (element.disabled || element.readOnly);
    const editable = inputType !== 'none' && !locked;
    return {stateVersion: 1, editable, inputType: editable ? inputType : 'none',
            inputMode: editable ? element.inputMode || '' : ''};
  };
  let last = '';
  // The engine's session may enable its runtime only after this world's first run (when a
  // tab is made with its page, the document can commit first): until then the binding is
  // missing, and the state waits for it instead of being lost.
  const bound = () => typeof __nuvTextInput === 'function';
  const report = () => {
    if (!bound()) return;
    const text = JSON.stringify(stateOf(focused()));
    if (text === last) return;
    last = text;
    __nuvTextInput(text);
  };
  // Focus moves in two steps (out, then in): report once it has settled.
  const settle = () => queueMicrotask(report);
  window.addEventListener('focusin', settle, true);
  window.addEventListener('focusout', settle, true);
  const firstReport = (triesLeft) => {
    if (bound()) report();
    else if (triesLeft > 0) setTimeout(() => firstReport(triesLeft - 1), 25);
  };
  firstReport(400);
})()
