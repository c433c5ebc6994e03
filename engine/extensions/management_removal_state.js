((id) => {
  const removal = globalThis.__nuvNativeRemoval;
  if (!removal || removal.id !== id) throw new Error('No matching reviewed removal');
  return {done: removal.done, error: removal.error};
})
