(() => {
  if (window.__nuvSelectWatcher) return;
  let open = null;
  let next = 1;
  const report = (message) => __nuvSelect(JSON.stringify(message));
  const items = (select) => Array.from(select.options, (option, index) => ({
    index, label: option.label, value: option.value, disabled: option.disabled,
    group: option.parentElement instanceof HTMLOptGroupElement ? option.parentElement.label : null,
  }));
  const close = () => {
    if (!open) return;
    report({kind: 'closed', token: open.token});
    open = null;
  };
  window.addEventListener('mousedown', (event) => {
    const select = event.target instanceof Element ? event.target.closest('select') : null;
    if (!event.isTrusted || event.button !== 0 || !select || select.disabled || select.multiple ||
        select.size > 1) return;
    // The owner draws the menu.
    event.preventDefault();
    close();
    select.focus();
    open = {token: next++, select};
    const box = select.getBoundingClientRect();
    report({kind: 'open', token: open.token, items: items(select),
            selectedIndex: select.selectedIndex,
            bounds: {x: box.x, y: box.y, width: box.width, height: box.height}});
  }, true);
  window.__nuvSelectWatcher = {
    reply(token, index) {
      if (!open || open.token !== token) return false;
      const select = open.select;
      if (!Number.isInteger(index) || index < -1 || index >= select.options.length ||
          (index >= 0 && select.options[index].disabled)) {
        open = null;
        return false;
      }
      open = null;
      if (index >= 0 && index !== select.selectedIndex) {
        select.selectedIndex = index;
        select.dispatchEvent(new Event('input', {bubbles: true, composed: true}));
        select.dispatchEvent(new Event('change', {bubbles: true}));
      }
      return true;
    },
  };
})()
