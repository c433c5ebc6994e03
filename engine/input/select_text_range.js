(function (start, end) {
  const element = document.activeElement;
  if (!element) return false;
  if (typeof element.setSelectionRange === 'function' && typeof element.value === 'string') {
    try { element.setSelectionRange(start, end); return true; } catch (e) { return false; }
  }
  if (!element.isContentEditable) return false;
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  let offset = 0, began = false, node;
  range.setStart(element, 0);
  range.setEnd(element, 0);
  while ((node = walker.nextNode())) {
    const length = node.data.length;
    if (!began && start <= offset + length) { range.setStart(node, start - offset); began = true; }
    if (began && end <= offset + length) { range.setEnd(node, end - offset); break; }
    offset += length;
  }
  const selection = getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
  return true;
})
