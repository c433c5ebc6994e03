((text, ordinal) => {
  const needle = text.toLocaleLowerCase();
  const matches = [];
  const walker = document.createTreeWalker(document.body || document.documentElement,
                                           NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    if (!parent || ['SCRIPT', 'STYLE', 'NOSCRIPT', 'TEMPLATE'].includes(parent.tagName)) continue;
    if (parent.checkVisibility && !parent.checkVisibility()) continue;
    const haystack = node.data.toLocaleLowerCase();
    for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + needle.length)) {
      matches.push([node, at]);
    }
  }
  if (!matches.length) return [0, 0];
  const active = ((ordinal - 1) % matches.length + matches.length) % matches.length;
  const [node, at] = matches[active];
  const range = document.createRange();
  range.setStart(node, at);
  range.setEnd(node, at + needle.length);
  const selection = getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
  node.parentElement.scrollIntoView({block: 'center', inline: 'nearest'});
  return [matches.length, active + 1];
})
