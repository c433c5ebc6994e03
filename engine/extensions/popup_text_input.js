(() => {
  const kinds = {text: 1, password: 2, search: 3, email: 4, number: 5, tel: 6, url: 7,
                 date: 8, 'datetime-local': 10, month: 11, time: 12, week: 13};
  let element = document.activeElement;
  while (element && element.shadowRoot && element.shadowRoot.activeElement)
    element = element.shadowRoot.activeElement;
  let inputType = 0;
  if (element instanceof HTMLInputElement) inputType = kinds[element.type] || 0;
  else if (element instanceof HTMLTextAreaElement) inputType = 14;
  else if (element instanceof HTMLElement && element.isContentEditable) inputType = 15;
  if (inputType !== 0 && (element.disabled || element.readOnly)) inputType = 0;
  const state = {inputType, editable: inputType !== 0 && inputType !== 2};
  if (!state.editable) return state;
  const fieldCaret = () => {
    let start = null, end = null;
    try { start = element.selectionStart; end = element.selectionEnd; } catch (e) {}
    if (typeof start !== 'number' || typeof end !== 'number') return null;
    const style = getComputedStyle(element);
    const box = element.getBoundingClientRect();
    const context = document.createElement('canvas').getContext('2d');
    context.font = style.font || (style.fontSize + ' ' + style.fontFamily);
    const value = element.value;
    const size = parseFloat(style.fontSize);
    const lineHeight = parseFloat(style.lineHeight);
    const height = Number.isFinite(lineHeight) ? lineHeight : size * 1.2;
    const left = box.left + parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft);
    return {x: left + context.measureText(value.slice(0, start)).width - element.scrollLeft,
            y: box.top + (box.height - height) / 2,
            width: context.measureText(value.slice(start, end)).width, height};
  };
  const selectionCaret = () => {
    const selection = getSelection();
    if (!selection || selection.rangeCount === 0) return null;
    const range = selection.getRangeAt(0);
    const rects = range.getClientRects();
    const rect = rects.length ? rects[0] : range.getBoundingClientRect();
    return {x: rect.left, y: rect.top, width: rect.width, height: rect.height};
  };
  const caret = inputType === 15 ? selectionCaret() : inputType === 14 ? null : fieldCaret();
  if (caret && caret.height > 0 && [caret.x, caret.y, caret.height].every(Number.isFinite)) {
    state.caret = {x: caret.x, y: caret.y, width: Math.max(0, caret.width) || 0,
                   height: caret.height};
  }
  return state;
})()
