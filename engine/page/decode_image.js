
(async (input, status, maxSize) => {
  let blob;
  try {
    if (input.bytes !== undefined) {
      const text = atob(input.bytes);
      const bytes = new Uint8Array(text.length);
      for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
      blob = new Blob([bytes]);
    } else {
      const response = await fetch(input.url);
      status = response.status;
      if (!response.ok) return {status};
      blob = await response.blob();
    }
  } catch (e) {
    return {status};
  }
  let bitmap;
  try { bitmap = await createImageBitmap(blob); } catch (e) { return {status}; }
  let width = bitmap.width, height = bitmap.height;
  if (width < 1 || height < 1) return {status};
  if (maxSize > 0 && Math.max(width, height) > maxSize) {
    const scale = maxSize / Math.max(width, height);
    width = Math.max(1, Math.round(width * scale));
    height = Math.max(1, Math.round(height * scale));
  }
  const canvas = new OffscreenCanvas(width, height);
  canvas.getContext('2d').drawImage(bitmap, 0, 0, width, height);
  const png = new Uint8Array(await (await canvas.convertToBlob({type: 'image/png'})).arrayBuffer());
  let text = '';
  for (let i = 0; i < png.length; i += 0x8000) {
    text += String.fromCharCode.apply(null, png.subarray(i, i + 0x8000));
  }
  return {status, png: btoa(text)};
})

