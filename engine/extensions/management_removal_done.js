((id, error) => {
  const removal = globalThis.__nuvNativeRemoval;
  if (removal && removal.id === id) Object.assign(removal, {done: true, error});
})
