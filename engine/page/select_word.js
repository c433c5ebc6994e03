
(() => {
  const letter = /[\p{L}\p{M}\p{N}'\u2019]/u;
  const around = (text, start, end) => {
    if (start !== end) return [start, end];
    while (start > 0 && letter.test(text[start - 1])) start--;
    while (end < text.length && letter.test(text[end])) end++;
    return [start, end];
  };
  const field = document.activeElement;
  if (field && (field instanceof HTMLTextAreaElement ||
                (field instanceof HTMLInputElement && /^(text|search|email|url|tel)$/.test(field.type)))) {
    if (field.readOnly || field.disabled) return false;
    const [start, end] = around(field.value, field.selectionStart, field.selectionEnd);
    if (start === end) return false;
    field.setSelectionRange(start, end);
    return true;
  }
  const selection = getSelection();
  if (!selection || selection.rangeCount === 0) return false;
  const node = selection.anchorNode;
  const element = node && (node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement);
  if (!element || !element.isContentEditable) return false;
  if (!selection.isCollapsed) return true;
  if (node.nodeType !== Node.TEXT_NODE) return false;
  const [start, end] = around(node.data, selection.anchorOffset, selection.anchorOffset);
  if (start === end) return false;
  selection.setBaseAndExtent(node, start, node, end);
  return true;
})()

