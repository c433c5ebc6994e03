
const asks = (() => {
const chromeApi = globalThis.chrome;
const PromiseClass = Promise;
const ErrorClass = Error;
const isArray = Array.isArray;
// Open asks by number; a prototype-less record, so the extension cannot reach into it.
const open = Object.create(null);
let last = 0;
const settled = (promise, done) => {
  try { apply(then, promise, [done, () => {}]); } catch (e) {}
};
const ask = (fields, settle) => {
  const number = ++last;
  open[number] = settle;
  report(stringify({op: fields.op, number, kind: fields.kind, sources: fields.sources,
                    tabId: fields.tabId}));
  return number;
};

const capture = chromeApi.desktopCapture;
if (capture && typeof capture.chooseDesktopMedia === 'function') {
  capture.chooseDesktopMedia = function (sources, ...rest) {
    const callback = rest.length ? rest[rest.length - 1] : undefined;
    if (typeof callback !== 'function')
      throw new TypeError('chooseDesktopMedia needs a callback');
    const target = rest.length > 1 ? rest[0] : undefined;
    const kinds = [];
    if (isArray(sources)) {
      for (let i = 0; i < sources.length; ++i)
        if (typeof sources[i] === 'string') kinds[kinds.length] = sources[i];
    }
    const tabId = target && typeof target.id === 'number' ? target.id : -1;
    return ask({op: 'desktopMedia', sources: kinds, tabId}, (answer) => {
      apply(callback, undefined, [answer.streamId, {canRequestAudioTrack: answer.audio}]);
    });
  };
  capture.cancelDesktopMedia = function (number) {
    if (typeof open[number] !== 'function') return;
    delete open[number];
    report(stringify({op: 'askWithdrawn', number}));
  };
}

const management = chromeApi.management;
const uninstallSelf = management && management.uninstallSelf;
if (typeof uninstallSelf === 'function') {
  management.uninstallSelf = function (...args) {
    const options = args.length && args[0] && typeof args[0] === 'object' ? args[0] : null;
    if (!options || options.showConfirmDialog !== true) return apply(uninstallSelf, this, args);
    const callback = typeof args[args.length - 1] === 'function' ? args[args.length - 1] : null;
    let resolve, reject;
    const result = new PromiseClass((yes, no) => { resolve = yes; reject = no; });
    ask({op: 'consent', kind: 'uninstall'}, (answer) => {
      if (answer.accept === true) {
        settled(apply(uninstallSelf, management, [{showConfirmDialog: false}]), resolve);
        return;
      }
      if (callback) return apply(callback, undefined, []);
      reject(new ErrorClass('User cancelled uninstall'));
    });
    return callback ? undefined : result;
  };
}

return (number, answer) => {
  const settle = open[number];
  if (typeof settle !== 'function') return false;
  delete open[number];
  settle(answer);
  return true;
};
})();

