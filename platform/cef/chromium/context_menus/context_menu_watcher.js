
if (globalThis.__nuvMenuRun) return;
const report = globalThis.__nuvLayerMenu;
if (typeof report !== 'function') return;
const later = setTimeout.bind(window), stringify = JSON.stringify;
let count = 0, current = null;

const TEXT_INPUTS = ['', 'text', 'search', 'url', 'tel', 'email', 'password', 'number'];
const textField = (el) => el && (el.tagName === 'TEXTAREA' ||
    (el.tagName === 'INPUT' && TEXT_INPUTS.includes((el.getAttribute('type') || '').toLowerCase())));
const editable = (el) => !!el && ((textField(el) && !el.readOnly && !el.disabled) ||
    el.isContentEditable);
const selectionIn = (el) => {
  if (textField(el)) {
    if (el.type === 'password') return '';
    try {
      return el.value.substring(el.selectionStart || 0, el.selectionEnd || 0);
    } catch (e) {
      return '';  // fields without a text selection (email, number)
    }
  }
  return String(getSelection() || '');
};
// Where the pointer was in the view: frames add their offsets while their parents let us.
const viewPoint = (event) => {
  let x = event.clientX, y = event.clientY;
  try {
    for (let w = window; w !== w.parent; w = w.parent) {
      const frame = w.frameElement;
      if (!frame) break;
      const box = frame.getBoundingClientRect();
      x += box.left + frame.clientLeft;
      y += box.top + frame.clientTop;
    }
  } catch (e) {}
  return [Math.round(x), Math.round(y)];
};
const saveable = (url) => {
  try {
    const parsed = new URL(url, location.href);
    return parsed.protocol === 'data:' || parsed.origin === location.origin;
  } catch (e) {
    return false;
  }
};
const mediaOf = (el) => el && el.closest('img, video, audio, canvas');
const describe = (event) => {
  const node = event.target;
  const el = node && node.nodeType === 1 ? node : node && node.parentElement;
  const link = el && el.closest('a[href], area[href]');
  const media = mediaOf(el);
  const titled = el && el.closest('[title]');
  const info = {
    link: link ? link.href : '', source: '', mediaType: 0, mediaFlags: 0, hasImage: false,
    title: titled ? titled.title : '', selection: selectionIn(el), editable: editable(el),
    editFlags: 0, top: window === window.top,
  };
  [info.x, info.y] = viewPoint(event);
  if (media) {
    const tag = media.tagName;
    if (tag === 'IMG') {
      info.mediaType = K.IMAGE;
      info.source = media.currentSrc || media.src;
      info.hasImage = media.complete && media.naturalWidth > 0;
      if (info.source) info.mediaFlags |= K.CAN_SAVE;
    } else if (tag === 'CANVAS') {
      info.mediaType = K.CANVAS;
      info.mediaFlags |= K.CAN_SAVE;
    } else {
      info.mediaType = tag === 'VIDEO' ? K.VIDEO : K.AUDIO;
      info.source = media.currentSrc || media.src;
      let flags = K.CAN_TOGGLE_CONTROLS | K.CAN_LOOP | K.HAS_AUDIO;
      if (media.error) flags |= K.IN_ERROR;
      if (media.paused) flags |= K.PAUSED;
      if (media.muted) flags |= K.MUTED;
      if (media.loop) flags |= K.LOOP;
      if (info.source && saveable(info.source)) flags |= K.CAN_SAVE;
      if (media.controls) flags |= K.CONTROLS;
      if (tag === 'VIDEO' && document.pictureInPictureEnabled && !media.disablePictureInPicture)
        flags |= K.CAN_PICTURE_IN_PICTURE;
      if (document.pictureInPictureElement === media) flags |= K.PICTURE_IN_PICTURE;
      info.mediaFlags = flags;
    }
  }
  let edit = 0;
  if (info.editable) {
    edit |= K.CAN_PASTE | K.CAN_SELECT_ALL;
    if (info.selection) edit |= K.CAN_CUT | K.CAN_COPY | K.CAN_DELETE;
    if (document.queryCommandEnabled('undo')) edit |= K.CAN_UNDO;
    if (document.queryCommandEnabled('redo')) edit |= K.CAN_REDO;
    if (el.isContentEditable) edit |= K.CAN_EDIT_RICHLY;
  } else {
    edit |= K.CAN_SELECT_ALL;
    if (info.selection) edit |= K.CAN_COPY;
  }
  info.editFlags = edit;
  return {info, el, media};
};

window.addEventListener('contextmenu', (event) => {
  if (!event.isTrusted) return;
  const number = ++count;
  const {info, el, media} = describe(event);
  info.number = number;
  // Only a menu that the page let happen: the event is final once its dispatch ended.
  later(() => {
    if (event.defaultPrevented) return;
    current = {number, el, media, source: info.source};
    report(stringify(info));
  }, 0);
}, true);

const MEDIA = {
  [K.LOOP_COMMAND]: (m) => { m.loop = !m.loop; },
  [K.CONTROLS_COMMAND]: (m) => { m.controls = !m.controls; },
  [K.PIP_COMMAND]: (m) => {
    const done = document.pictureInPictureElement === m ? document.exitPictureInPicture()
                                                         : m.requestPictureInPicture();
    done.catch(() => {});
  },
  [K.PLAY_PAUSE_COMMAND]: (m) => { if (m.paused) m.play().catch(() => {}); else m.pause(); },
  [K.MUTE_COMMAND]: (m) => { m.muted = !m.muted; },
};
globalThis.__nuvMenuRun = (number, command) => {
  if (!current || current.number !== number) return false;
  const media = current.media;
  if (command === K.SAVE_MEDIA_COMMAND) {
    if (!current.source || !saveable(current.source)) return false;
    const anchor = document.createElement('a');
    anchor.href = current.source;
    anchor.download = '';
    anchor.click();
    return true;
  }
  const run = MEDIA[command];
  if (!run || !media || (media.tagName !== 'VIDEO' && media.tagName !== 'AUDIO')) return false;
  run(media);
  return true;
};

