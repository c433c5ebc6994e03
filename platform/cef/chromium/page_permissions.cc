// A page's permission asks: the guard script holds each ask of the page's main world
// until the client's permission handler answered it, the answer becomes Chromium's real
// permission state for the asking origin, and then the page's call goes on.
#include <random>

#include "platform/base/json_depth.h"
#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/page.h"
#include "platform/cef/chromium/permissions.h"

namespace cef::chromium {
namespace {

// The name of the guard's resume function, hard to guess for the page. A page that
// finds it can only let its own ask go on early, to Chromium's unchanged decision.
const std::string& ResumeName() {
  // Built on first use and then fixed for the whole process, so the name PermissionGuardSource
  // writes into a page is the one AnswerPermissionPrompt evaluates later. A fresh name per call
  // would leave the asks waiting for good.
  static const std::string name = [] {
    std::random_device device;
    return "__nuvLayerPermissionDone" + std::to_string(device()) + std::to_string(device());
  }();
  return name;
}

// A one-shot answer to one prompt. A Continue from the client or the destructor, whichever comes
// first, is the one that counts, so a client that drops the callback unanswered dismisses the
// prompt instead of leaving the page's call waiting.
class PromptCallback : public CefPermissionPromptCallback {
 public:
  PromptCallback(CefRefPtr<Page> page, uint64_t prompt_id)
      : page_(std::move(page)), prompt_id_(prompt_id) {}
  ~PromptCallback() override { Continue(CEF_PERMISSION_RESULT_DISMISS); }

  void Continue(cef_permission_request_result_t result) override {
    if (!page_) return;
    // Moving page_ out before the call makes a second Continue, the destructor's included, return
    // at once. The local reference keeps the page alive until AnswerPermissionPrompt is back.
    CefRefPtr<Page> page = std::move(page_);
    page->AnswerPermissionPrompt(prompt_id_, result);
  }

 private:
  CefRefPtr<Page> page_;  // null once answered
  uint64_t prompt_id_;
  NUV_CEF_REFCOUNTING(PromptCallback);
};

// Ids start at 1 and are counted across pages, not per page. The counter has no lock, so its calls
// have to stay on one thread.
uint64_t NextPromptId() {
  static uint64_t next = 0;
  return ++next;
}

}  // namespace

// The script has to run before the page's own, since it takes the binding off globalThis and keeps
// the functions it wraps. A wrapped call first queries its descriptors: if no state is 'prompt' it
// goes straight on, otherwise it sends {id, mask} and waits for the resume function. For example,
// getUserMedia({video: true, audio: true}) queries camera and microphone and asks with 0x4 |
// 0x1000 = 0x1004. getUserMedia is wrapped twice: the later wrapper, which counts live tracks,
// calls the asking one and so sees a stream only after the ask is over.
std::string Page::PermissionGuardSource() {
  // The page's permission asks, as (object, method, what it asks for). Each answer is
  // [permission descriptors to query, request bits]; bits 0 let the call through.
  return R"JS((() => {
  const ask = globalThis.__nuvLayerPermission;
  if (typeof ask !== 'function') return;
  try { delete globalThis.__nuvLayerPermission; } catch (e) {}
  const waiting = new Map();
  let next = 0;
  Object.defineProperty(globalThis, ')JS" +
         ResumeName() + R"JS(', {value: (id) => {
    const resume = waiting.get(id);
    waiting.delete(id);
    if (resume) resume();
  }});
  const permissions = navigator.permissions;
  const query = permissions && permissions.query.bind(permissions);
  // Resolves once the page may go on: at once when Chromium has decided already. Gives
  // the ask's id when the owner was asked, 0 otherwise.
  const decide = async (descriptors, mask) => {
    if (query) {
      try {
        const states = await Promise.all(descriptors.map((d) => query(d).then((s) => s.state)));
        if (states.every((state) => state !== 'prompt')) return 0;
      } catch (e) {}
    }
    const id = ++next;
    const answered = new Promise((resolve) => waiting.set(id, resolve));
    ask(JSON.stringify({id, mask}));
    await answered;
    return id;
  };
  // Tells the layer that the call an ask was for has finished, so that a one-time grant
  // may end. Promise's own `then`, kept from before any page script, so that the page
  // cannot hold a grant by replacing it.
  const then = Promise.prototype.then;
  const finished = (id) => { if (id) ask(JSON.stringify({done: id})); };
  const settle = (id, result) => {
    if (!id) return;
    if (result && typeof result.then === 'function') {
      then.call(result, () => finished(id), () => finished(id));
    } else {
      finished(id);
    }
  };
  // Callbacks that report the end of the call the ask was for.
  const reporting = (id, args) => args.map((arg) => typeof arg !== 'function' ? arg :
      function (...values) { finished(id); return arg.apply(this, values); });
  const wrap = (target, method, describe, returnsPromise = true) => {
    if (!target || typeof target[method] !== 'function') return;
    const original = target[method];
    target[method] = function (...args) {
      const [descriptors, mask] = describe(...args);
      if (!mask) return original.apply(this, args);
      const run = decide(descriptors, mask).then((id) => {
        if (!returnsPromise) return original.apply(this, id ? reporting(id, args) : args);
        const result = original.apply(this, args);
        settle(id, result);
        return result;
      });
      return returnsPromise ? run : undefined;
    };
  };
  const camera = {name: 'camera'}, microphone = {name: 'microphone'};
  const geolocation = {name: 'geolocation'};
  wrap(globalThis.MediaDevices && MediaDevices.prototype, 'getUserMedia', (c) => {
    const video = !!(c && c.video), audio = !!(c && c.audio);
    return [[...(video ? [camera] : []), ...(audio ? [microphone] : [])],
            (video ? 0x4 : 0) | (audio ? 0x1000 : 0)];
  });
  const geo = globalThis.Geolocation && Geolocation.prototype;
  wrap(geo, 'getCurrentPosition', () => [[geolocation], 0x100], false);
  if (geo && typeof geo.watchPosition === 'function') {
    // A watch id is returned at once; the real watch starts after the answer.
    const watch = geo.watchPosition, clear = geo.clearWatch;
    const watches = new Map();
    let nextWatch = 0;
    geo.watchPosition = function (...args) {
      const id = 0x40000000 + ++nextWatch;
      watches.set(id, null);
      decide([geolocation], 0x100).then((ask) => {
        if (watches.has(id)) {
          watches.set(id, watch.apply(this, ask ? reporting(ask, args) : args));
        } else {
          finished(ask);
        }
      });
      return id;
    };
    geo.clearWatch = function (id) {
      if (!watches.has(id)) return clear.call(this, id);
      const real = watches.get(id);
      watches.delete(id);
      if (real !== null) clear.call(this, real);
    };
  }
  wrap(globalThis.Notification, 'requestPermission', () => [[{name: 'notifications'}], 0x8000]);
  const clipboard = globalThis.Clipboard && Clipboard.prototype;
  wrap(clipboard, 'read', () => [[{name: 'clipboard-read'}], 0x10]);
  wrap(clipboard, 'readText', () => [[{name: 'clipboard-read'}], 0x10]);
  wrap(globalThis.Navigator && Navigator.prototype, 'requestMIDIAccess',
       (o) => (o && o.sysex) ? [[{name: 'midi', sysex: true}], 0x2000] : [[], 0]);
  wrap(globalThis, 'queryLocalFonts', () => [[{name: 'local-fonts'}], 0x80]);
  wrap(globalThis, 'getScreenDetails', () => [[{name: 'window-management'}], 0x800000]);
  wrap(globalThis.Document && Document.prototype, 'requestStorageAccess',
       () => [[{name: 'storage-access'}], 0x100000]);
  wrap(globalThis.IdleDetector, 'requestPermission', () => [[{name: 'idle-detection'}], 0x800]);
  wrap(globalThis.Keyboard && Keyboard.prototype, 'lock', () => [[{name: 'keyboard-lock'}], 0x10000]);
  // The page's live camera and microphone tracks, for the browser's capture indicator.
  // Chromium's own stop, clone and getUserMedia are kept before any page script, so only
  // real tracks count.
  const devices = globalThis.MediaDevices && MediaDevices.prototype;
  const Track = globalThis.MediaStreamTrack && MediaStreamTrack.prototype;
  if (devices && Track && typeof devices.getUserMedia === 'function') {
    const userMedia = devices.getUserMedia, stop = Track.stop, clone = Track.clone;
    const kindOf = Object.getOwnPropertyDescriptor(Track, 'kind').get;
    const stateOf = Object.getOwnPropertyDescriptor(Track, 'readyState').get;
    const tracksOf = MediaStream.prototype.getTracks;
    const listen = EventTarget.prototype.addEventListener;
    const live = new Set();
    let reported = '';
    const count = () => {
      const access = {camera: false, microphone: false};
      for (const track of live) {
        if (stateOf.call(track) !== 'live') {
          live.delete(track);
        } else {
          access[kindOf.call(track) === 'video' ? 'camera' : 'microphone'] = true;
        }
      }
      const text = JSON.stringify({access});
      if (text !== reported) { reported = text; ask(text); }
    };
    const keep = (track) => {
      live.add(track);
      listen.call(track, 'ended', count);
      return track;
    };
    devices.getUserMedia = function (...args) {
      return then.call(userMedia.apply(this, args), (stream) => {
        for (const track of tracksOf.call(stream)) keep(track);
        count();
        return stream;
      });
    };
    Track.stop = function () {
      const result = stop.call(this);
      if (live.has(this)) count();
      return result;
    };
    Track.clone = function () {
      const copy = clone.call(this);
      if (live.has(this)) keep(copy);
      return copy;
    };
  }
})())JS";
}

// Null until the page is announced and has a client. Callers take null as nobody to ask: a new ask
// is dismissed and a dismissal notice is skipped.
CefRefPtr<CefPermissionHandler> Page::PermissionHandler() {
  return announced_ && client_ ? client_->GetPermissionHandler() : nullptr;
}

// One binding carries three kinds of payload, told apart by key: "access" reports live capture
// tracks, "done" ends a granted call, and anything else is a new ask with "id" and "mask". The
// first two return before a prompt is opened.
void Page::OnPermissionAsked(const nlohmann::json& params) {
  int context_id = params.value("executionContextId", 0);
  auto origin = main_world_origins_.find(context_id);
  nlohmann::json ask = base::ParseOutsideJSON(StringAt(params, "payload"), "permission binding");
  // Only contexts recorded by OnPermissionContextEvent may ask, so a call from another world or
  // from a document already gone is dropped. The origin shown to the client comes from that
  // record, not from the payload.
  if (origin == main_world_origins_.end() || !ask.is_object()) return;
  if (ask.contains("access")) {
    OnMediaAccessReport(context_id, ask["access"]);
    return;
  }
  if (ask.contains("done")) {
    const nlohmann::json& done = ask["done"];
    // The guard counts asks per document, so the context id is needed to name a call: {"done":3}
    // from context 7 releases {7, 3}. Denied and dismissed asks report their end as well; they
    // hold no grant, and ReleaseGrant then does nothing.
    if (done.is_number_integer()) ReleaseGrant({context_id, done.get<int>()});
    return;
  }
  int ask_id = ask.value("id", 0);
  uint32_t mask = ask.value("mask", 0u);
  uint64_t prompt_id = NextPromptId();
  // Stored before the handler is called, because the client may answer from inside
  // OnShowPermissionPrompt, and AnswerPermissionPrompt ignores an id it can't find.
  open_prompts_[prompt_id] = {context_id, ask_id, origin->second, mask};
  CefRefPtr<CefPermissionPromptCallback> callback(new PromptCallback(this, prompt_id));
  CefRefPtr<CefPermissionHandler> handler = PermissionHandler();
  // Without a handler, or when it declines, the ask is dismissed here so that the page's call
  // still goes on. If the handler answered and then returned false, this Continue has no effect.
  if (!handler || !handler->OnShowPermissionPrompt(this, prompt_id, origin->second, mask, callback))
    callback->Continue(CEF_PERMISSION_RESULT_DISMISS);
}

void Page::AnswerPermissionPrompt(uint64_t prompt_id, cef_permission_request_result_t result) {
  auto found = open_prompts_.find(prompt_id);
  if (found == open_prompts_.end() || closed_) return;
  // Copied, since the erase destroys the entry and resume may run later. Erasing first also means
  // that a prompt is answered at most once.
  OpenPrompt prompt = found->second;
  open_prompts_.erase(found);
  CefRefPtr<Page> self(this);
  // Lets the held call go on by evaluating the resume function with the ask's id, such as
  // globalThis['<name>'](3), in the context that asked. Ask ids begin at 1 in each document, so in
  // another context the same number could belong to a different ask. The page may close before
  // this runs, hence the second check of closed_.
  auto resume = [self, prompt] {
    if (self->closed_) return;
    self->backend_->Call(self->layer_session_, "Runtime.evaluate",
                         {{"expression", "globalThis['" + ResumeName() + "'](" +
                                             std::to_string(prompt.ask_id) + ")"},
                          {"contextId", prompt.context_id}});
  };
  // A result other than accept or deny, such as a dismissal, leaves the permission state as it is.
  // The page's call resumes and meets Chromium's own decision.
  if (result != CEF_PERMISSION_RESULT_ACCEPT && result != CEF_PERMISSION_RESULT_DENY) {
    resume();
    return;
  }
  bool granted = result == CEF_PERMISSION_RESULT_ACCEPT;
  // The hold is taken before the permission is set, so that there is no moment in which the origin
  // is granted but not held. Resume is handed to SetPermissions instead of being called here,
  // because the page's call has to find the new state.
  if (granted) HoldGrant({prompt.context_id, prompt.ask_id}, prompt.origin);
  SetPermissions(*context_, prompt.origin, DescriptorsOfRequest(prompt.mask),
                 granted ? "granted" : "denied", resume);
}

// Records a granted call under (context id, ask id). A call already held returns early, which
// keeps one Hold for each later ReleasePermissions.
void Page::HoldGrant(std::pair<int, int> call, const std::string& origin) {
  if (held_grants_.count(call)) return;
  held_grants_[call] = origin;
  context_->permission_holds().Hold(origin);
  // A call that never reports its end gives its grant up after a while all the same.
  CefRefPtr<Page> self(this);
  // The timer is not cancelled when the call ends sooner; it then finds no entry and does nothing.
  // The captured reference keeps the page alive until it fires.
  backend_->host()->PostToUI([self, call] { self->ReleaseGrant(call); }, kGrantHoldLimitSeconds);
}

// The reported end, the time limit and the end of the context may each come here for the same
// call. The first one erases the entry and releases the origin, and the later ones return, so a
// hold is given back only once.
void Page::ReleaseGrant(std::pair<int, int> call) {
  auto held = held_grants_.find(call);
  if (held == held_grants_.end()) return;
  std::string origin = held->second;
  held_grants_.erase(held);
  context_->ReleasePermissions(origin);
}

void Page::ReleaseGrantsOfContext(int context_id, bool all) {
  // The calls are gathered first because ReleaseGrant erases from held_grants_, which would
  // invalidate the iterator of a loop over that map.
  std::vector<std::pair<int, int>> calls;
  for (const auto& [call, origin] : held_grants_) {
    if (all || call.first == context_id) calls.push_back(call);
  }
  for (const auto& call : calls) ReleaseGrant(call);
}

// Keeps main_world_origins_ in step with the page's documents and, when one ends, clears what hung
// on it: grants, capture reports and open prompts. Every method other than the created event is
// handled as an end, so the caller should pass only the three execution context events.
void Page::OnPermissionContextEvent(const std::string& method, const nlohmann::json& params) {
  if (method == "Runtime.executionContextCreated") {
    const auto& context = params.value("context", nlohmann::json::object());
    // Only a frame's default context, its main world, is recorded. Isolated worlds stay out, and
    // so their binding calls fail the lookup in OnPermissionAsked.
    if (context.value("auxData", nlohmann::json::object()).value("isDefault", false))
      main_world_origins_[context.value("id", 0)] = StringAt(context, "origin");
    return;
  }
  bool all = method == "Runtime.executionContextsCleared";
  // The cleared event names no context, so this is 0 there and `all` decides instead.
  int gone = params.value("executionContextId", 0);
  if (all) {
    main_world_origins_.clear();
  } else {
    main_world_origins_.erase(gone);
  }
  ReleaseGrantsOfContext(gone, all);
  ForgetMediaAccess(gone, all);
  // The asks of a document that is gone can never go on.
  CefRefPtr<CefPermissionHandler> handler = PermissionHandler();
  for (auto prompt = open_prompts_.begin(); prompt != open_prompts_.end();) {
    if (!all && prompt->second.context_id != gone) {
      ++prompt;
      continue;
    }
    uint64_t prompt_id = prompt->first;
    // The entry goes before the client is told, so a Continue made during or after the notice
    // finds no prompt. Nothing is resumed, as the context that waited no longer exists.
    prompt = open_prompts_.erase(prompt);
    if (handler) handler->OnDismissPermissionPrompt(this, prompt_id, CEF_PERMISSION_RESULT_DISMISS);
  }
}

}  // namespace cef::chromium
