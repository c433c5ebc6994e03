// The hooks' part of the worker watch, and the layer's calls into it.
#include "platform/cef/chromium/extension_hooks.h"

#include "platform/cef/cef_window.h"
#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/page.h"
#include "platform/cef/json_convert.h"

namespace cef::chromium {

// The script's `hooks` becomes an async function taking an operation's name and its arguments. It
// wraps addListener and the contextMenus methods, so it knows only what is registered after it ran
// and has to run ahead of the extension's code. The names `apply`, `then`, `report` and
// `stringify` are used without being declared here and must be in scope where the text is placed.
// An unknown operation, or one without an argument object, answers {ok: false}.
std::string ExtensionHooksWatchSource() {
  // Everything used later is taken now, before the extension's code could replace it.
  return R"JS(
const hooks = (() => {
const api = globalThis.chrome;
const runtime = api.runtime;
const manifest = (runtime && typeof runtime.getManifest === 'function' &&
    apply(runtime.getManifest, runtime, [])) || {};
const push = Array.prototype.push, indexOf = Array.prototype.indexOf;
const splice = Array.prototype.splice, isArray = Array.isArray;
const hasOwn = Object.prototype.hasOwnProperty, create = Object.create;
const PromiseOf = Promise, consoleError = console.error;
const logError = (text) => { try { apply(consoleError, console, [text]); } catch (e) {} };
const lastError = () => { try { return runtime.lastError; } catch (e) { return undefined; } };

// The listeners an extension adds to `event`, kept beside Chromium's own list.
const listenersOf = (event) => {
  const list = [];
  if (!event || typeof event.addListener !== 'function') return list;
  const add = event.addListener, remove = event.removeListener;
  event.addListener = function (listener) {
    const result = apply(add, this, arguments);
    if (typeof listener === 'function' && apply(indexOf, list, [listener]) < 0)
      apply(push, list, [listener]);
    return result;
  };
  if (typeof remove === 'function') {
    event.removeListener = function (listener) {
      const at = apply(indexOf, list, [listener]);
      if (at >= 0) apply(splice, list, [at, 1]);
      return apply(remove, this, arguments);
    };
  }
  return list;
};
// Runs each listener as Chromium dispatches an event: a listener that throws is logged
// and the others still run.
const run = (list, args) => {
  const listeners = apply(splice, [], [0, 0]);
  for (let i = 0; i < list.length; ++i) apply(push, listeners, [list[i]]);
  for (let i = 0; i < listeners.length; ++i) {
    try { apply(listeners[i], undefined, args); } catch (e) {
      logError('Error in event handler: ' + (e && e.stack ? e.stack : e));
    }
  }
  return listeners.length;
};

const tabs = api.tabs, tabsGet = tabs && tabs.get;
const tabOf = (tabId) => new PromiseOf((resolve) => {
  if (typeof tabId !== 'number' || tabId < 0 || typeof tabsGet !== 'function') return resolve();
  try { apply(tabsGet, tabs, [tabId, (tab) => { lastError(); resolve(tab); }]); }
  catch (e) { resolve(); }
});
const call = (method, self, args) => new PromiseOf((resolve) => {
  const withCallback = apply(splice, [], [0, 0]);
  for (let i = 0; i < args.length; ++i) apply(push, withCallback, [args[i]]);
  apply(push, withCallback, [(value) => { resolve(lastError() ? undefined : value); }]);
  try { apply(method, self, withCallback); }
  catch (e) { resolve(); }
});

// The action.
const action = api.action;
const getPopup = action && action.getPopup;
const isEnabled = action && action.isEnabled;

// Commands, declared in the manifest.
const commandRan = listenersOf(api.commands && api.commands.onCommand);

// The action menu: the items the extension made for the "action" context, in order.
const menus = api.contextMenus;
const menuClicked = listenersOf(menus && menus.onClicked);
const items = [];
const itemAt = (id) => {
  for (let i = 0; i < items.length; ++i) if ('' + items[i].id === '' + id) return i;
  return -1;
};
const ITEM_KEYS = ['title', 'type', 'checked', 'enabled', 'visible', 'parentId', 'contexts'];
const copyItem = (into, properties) => {
  if (!properties || typeof properties !== 'object') return into;
  for (let i = 0; i < ITEM_KEYS.length; ++i) {
    const key = ITEM_KEYS[i];
    if (!apply(hasOwn, properties, [key]) || properties[key] === undefined) continue;
    let value = properties[key];
    if (key === 'contexts') {
      const contexts = [];
      if (isArray(value)) for (let j = 0; j < value.length; ++j) apply(push, contexts, ['' + value[j]]);
      else apply(push, contexts, ['' + value]);
      value = contexts;
    }
    into[key] = value;
  }
  return into;
};
const forget = (id) => {
  const at = itemAt(id);
  if (at < 0) return;
  const gone = items[at].id;
  apply(splice, items, [at, 1]);
  for (let i = items.length - 1; i >= 0; --i) {
    if (i < items.length && items[i].parentId !== undefined && '' + items[i].parentId === '' + gone)
      forget(items[i].id);
  }
};
// Wraps one contextMenus method: `onDone(args)` gives what to record once Chromium did
// it (called with the method's return value). A caller's callback still runs; without
// one, the promise Chromium returns is the caller's (create takes a callback always).
const wrapMenu = (name, onDone) => {
  const method = menus[name];
  if (typeof method !== 'function') return;
  menus[name] = function () {
    const args = apply(splice, [], [0, 0]);
    for (let i = 0; i < arguments.length; ++i) apply(push, args, [arguments[i]]);
    const done = onDone(args);
    const last = args.length ? args[args.length - 1] : undefined;
    if (typeof last !== 'function' && name !== 'create') {
      const result = apply(method, this, args);
      try { apply(then, result, [() => done(), () => {}]); } catch (e) {}
      return result;
    }
    const callback = typeof last === 'function' ? last : undefined;
    let result;
    const wrapped = function () {
      if (!lastError()) done(result);
      if (callback) return apply(callback, this, arguments);
      const error = lastError();
      if (error) logError('Unchecked runtime.lastError: ' + error.message);
    };
    if (callback) args[args.length - 1] = wrapped; else apply(push, args, [wrapped]);
    result = apply(method, this, args);
    return result;
  };
};
if (menus && typeof menus.create === 'function') {
  wrapMenu('create', (args) => {
    const item = copyItem(create(null), args[0]);
    return (id) => {
      if (id === undefined) return;
      item.id = id;
      if (itemAt(id) >= 0) forget(id);
      apply(push, items, [item]);
    };
  });
  wrapMenu('update', (args) => {
    const id = args[0], changes = args[1];
    return () => { const at = itemAt(id); if (at >= 0) copyItem(items[at], changes); };
  });
  wrapMenu('remove', (args) => { const id = args[0]; return () => forget(id); });
  wrapMenu('removeAll', () => () => apply(splice, items, [0, items.length]));
}
const menuUpdate = menus && menus.update;
const inActionMenu = (item) => {
  const contexts = item.contexts || ['page'];
  return apply(indexOf, contexts, ['action']) >= 0 || apply(indexOf, contexts, ['all']) >= 0;
};
const menuValue = (item) => {
  const value = {id: '' + item.id, title: item.title === undefined ? '' : '' + item.title,
      type: item.type || 'normal', enabled: item.enabled !== false,
      visible: item.visible !== false, checked: !!item.checked};
  if (item.parentId !== undefined) value.parentId = '' + item.parentId;
  return value;
};

// The omnibox keyword's events.
const omnibox = api.omnibox;
const omniboxEvents = create(null);
omniboxEvents.started = listenersOf(omnibox && omnibox.onInputStarted);
omniboxEvents.changed = listenersOf(omnibox && omnibox.onInputChanged);
omniboxEvents.entered = listenersOf(omnibox && omnibox.onInputEntered);
omniboxEvents.cancelled = listenersOf(omnibox && omnibox.onInputCancelled);
const keyword = manifest.omnibox && typeof manifest.omnibox.keyword === 'string' &&
    manifest.omnibox.keyword;
// The suggest callback of one "changed" event: each call reports the extension's list.
const suggestFor = (requestId, browserId) => (suggestions) => {
  const list = [];
  if (isArray(suggestions)) {
    for (let i = 0; i < suggestions.length && i < 4096; ++i) {
      const entry = suggestions[i];
      apply(push, list, [entry && typeof entry === 'object'
          ? {content: entry.content, description: entry.description} : null]);
    }
  }
  try {
    report(stringify({op: 'omniboxSuggestions', requestId, browserId, suggestions: list}));
  } catch (e) {}
};

const operations = create(null);
// The action's state for the tab: whether a click does anything, and whether it shows a
// popup (Chromium itself opens the action: ChromiumBackend::OpenExtensionAction).
operations.action = async (args) => {
  if (!action) return {ok: false};
  const tabArgs = args.tabId >= 0 ? [args.tabId] : [];
  if (typeof isEnabled === 'function' && (await call(isEnabled, action, tabArgs)) === false)
    return {ok: false};
  const target = args.tabId >= 0 ? {tabId: args.tabId} : {};
  const popup = typeof getPopup === 'function' ? await call(getPopup, action, [target]) : '';
  return {ok: true, popup: !!popup};
};
operations.command = async (args) => {
  const commands = manifest.commands;
  if (!commands || typeof commands !== 'object' || !apply(hasOwn, commands, [args.command]))
    return {ok: false};
  // The action's own command: Chromium opens the action, as for a click.
  if (args.command === '_execute_action') return {ok: true, action: true};
  return {ok: true, listeners: run(commandRan, [args.command, await tabOf(args.tabId)])};
};
operations.menu = async () => {
  const list = [];
  for (let i = 0; i < items.length; ++i)
    if (inActionMenu(items[i])) apply(push, list, [menuValue(items[i])]);
  return {ok: true, items: list};
};
operations.menuRun = async (args) => {
  const at = itemAt(args.item);
  const item = at >= 0 ? items[at] : undefined;
  if (!item || !inActionMenu(item) || item.type === 'separator' || item.enabled === false ||
      item.visible === false)
    return {ok: false};
  const info = {menuItemId: item.id, editable: false};
  if (item.parentId !== undefined) info.parentMenuItemId = item.parentId;
  if (item.type === 'checkbox' || item.type === 'radio') {
    info.wasChecked = !!item.checked;
    info.checked = item.type === 'radio' ? true : !item.checked;
    if (info.checked !== info.wasChecked && typeof menuUpdate === 'function')
      apply(menuUpdate, menus, [item.id, {checked: info.checked}, () => {}]);
  }
  return {ok: true, listeners: run(menuClicked, [info, await tabOf(args.tabId)])};
};
operations.omnibox = async (args) => {
  const listeners = omniboxEvents[args.event];
  if (!keyword || !listeners) return {ok: false};
  const text = '' + args.text;
  let argumentsOf = [];
  if (args.event === 'changed') argumentsOf = [text, suggestFor(args.requestId, args.browserId)];
  if (args.event === 'entered') argumentsOf = [text, '' + args.disposition];
  return {ok: true, event: args.event, requestId: args.requestId,
      listeners: run(listeners, argumentsOf)};
};
return async (operation, args) => {
  const found = typeof operation === 'string' && operations[operation];
  if (!found || !args || typeof args !== 'object') return {ok: false};
  return found(args);
};
})();
)JS";
}

// Runs one operation in an extension's worker: finds a session that has a control object, reads
// the page's ids, then calls the function on that object. `done` gets the answer object if its
// `ok` is true and null otherwise, through the UI thread in both cases. A caller can thus read
// null as "did not happen" without knowing the cause.
void ChromiumBackend::RunExtensionHook(const std::string& target_id, int browser_id,
                                       const std::string& extension_id,
                                       const std::string& operation, nlohmann::json args,
                                       ExtensionHookDone done) {
  // An immediate refusal is posted as well, so `done` comes on the same thread as after a
  // completed call.
  auto refuse = [this, done] { host_->PostToUI([done] { done(nlohmann::json()); }, 0); };
  // The extension's worker with the watch's control object in it.
  std::string session_id, control;
  // Joins two maps by session id: watched_workers_ names the session's extension and
  // worker_controls_ holds its control object. A worker that has no control object yet is passed
  // over, and if several sessions match, the last one visited is used.
  for (const auto& [session, extension] : watched_workers_) {
    auto held = worker_controls_.find(session);
    if (extension != extension_id || held == worker_controls_.end()) continue;
    session_id = session;
    control = held->second;
  }
  if (session_id.empty()) return refuse();
  // The extension sees the page as its tab and window ids; a page Chromium knows as no
  // tab runs the listeners without one.
  ReadPageIdentity(target_id, [this, session_id, control, browser_id, operation, args, done](
                                  const nlohmann::json& ids, const std::string&) mutable {
    // -1 stands for "no tab". The script tests for it: the action is then asked for its state
    // without a tab, and command and menu listeners get undefined in the tab's place.
    args["tabId"] = ids.is_object() ? ids.value("tabId", -1) : -1;
    args["windowId"] = ids.is_object() ? ids.value("windowId", -1) : -1;
    // This id makes a round trip: the script copies it into each suggestion report, and
    // OnExtensionHookReport finds the page by it.
    args["browserId"] = browser_id;
    // The operations are async functions, so without awaitPromise the answer would be a pending
    // promise. returnByValue delivers the object as JSON instead of a handle that would need a
    // further call to read.
    nlohmann::json params = {{"functionDeclaration", kExtensionHooksCall},
                             {"objectId", control},
                             {"arguments", {{{"value", operation}}, {{"value", args}}}},
                             {"awaitPromise", true},
                             {"returnByValue", true}};
    Call(session_id, "Runtime.callFunctionOn", params,
         [this, done](const nlohmann::json& result, const nlohmann::json* failure) {
           nlohmann::json answer =
               result.value("/result/value"_json_pointer, nlohmann::json::object());
           // A failed protocol call, an exception in the script and an answer without a true `ok`
           // all end as null. A disabled action's {ok: false} is one such case.
           bool ok = !failure && !result.contains("exceptionDetails") && answer.is_object() &&
                     answer.value("ok", false);
           if (!ok) answer = nlohmann::json();
           host_->PostToUI([done, answer] { done(answer); }, 0);
         });
  });
}

// Opens the action in three asynchronous steps: ask the hook for the action's state, find the tab
// target that holds the page, trigger the action on that tab. Each step can end the chain with
// false. The `popup` answer of the first step is carried to the last, because a popup can only be
// looked for once the trigger has succeeded.
void ChromiumBackend::OpenExtensionAction(const std::string& target_id, int browser_id,
                                          int window_id, const std::string& extension_id,
                                          std::function<void(bool)> done) {
  auto finish = [this, done](bool opened) { host_->PostToUI([done, opened] { done(opened); }, 0); };
  // The action's state first: a disabled action does nothing when clicked.
  RunExtensionHook(
      target_id, browser_id, extension_id, "action", nlohmann::json::object(),
      [this, target_id, window_id, extension_id, finish](const nlohmann::json& state) {
        // Null covers a disabled action, an extension without an action and an extension with no
        // ready worker alike.
        if (state.is_null()) return finish(false);
        bool popup = state.value("popup", false);
        FindTabTarget(
            target_id, [this, window_id, extension_id, popup, finish](const std::string& tab) {
              if (tab.empty()) return finish(false);
              // The trigger is given a tab's target id and not the page's, which is why the search
              // for the tab comes first.
              Call("", "Extensions.triggerAction", {{"id", extension_id}, {"targetId", tab}},
                   [this, window_id, extension_id, popup, finish](const nlohmann::json&,
                                                                  const nlohmann::json* failure) {
                     if (failure) return finish(false);
                     // The search for the popup is only started here; the true below reports that
                     // the action was triggered, not that a popup was found.
                     if (popup) FindExtensionPopups(extension_id, window_id);
                     finish(true);
                   });
            });
      });
}

// Finds the tab target whose page is `page_target`. The target list does not say which tab holds
// which page, so this method only collects and orders the candidates and leaves the test to
// ProbeTabTargets. `done` gets an empty string when the list cannot be read or no tab matches.
void ChromiumBackend::FindTabTarget(const std::string& page_target,
                                    std::function<void(const std::string& tab)> done) {
  // The filter's single empty entry matches targets of every type; the protocol's default filter
  // leaves tab targets out.
  Call("", "Target.getTargets", {{"filter", {nlohmann::json::object()}}},
       [this, page_target, done](const nlohmann::json& result, const nlohmann::json* failure) {
         if (failure) return done("");
         nlohmann::json infos = result.value("targetInfos", nlohmann::json::array());
         std::string url;
         for (const auto& info : infos) {
           // A page that is not in the list leaves `url` empty. That only spoils the order, since
           // the tabs are all collected either way.
           if (StringAt(info, "targetId") == page_target) url = StringAt(info, "url");
         }
         // A tab shows its page's URL: those tabs are asked first.
         auto tabs = std::make_shared<std::vector<std::string>>();
         // The first pass takes the tabs that show the page's URL and the second the rest, so each
         // tab is listed once. With tabs at A, B and A and the page at B, the order is B, A, A.
         // The URL alone cannot decide, because two tabs may show the same address.
         for (bool same : {true, false}) {
           for (const auto& info : infos) {
             if (StringAt(info, "type") == "tab" && (StringAt(info, "url") == url) == same)
               tabs->push_back(StringAt(info, "targetId"));
           }
         }
         ProbeTabTargets(page_target, tabs, 0, done);
       });
}

// Tests the tab at `index` and, on a mismatch, calls itself for the next one, so tabs are probed
// one after another and the search stops at the first match. A step removes its own entries from
// ignored_targets_ and tab_probes_ before it goes on. The list is shared because it has to outlive
// the answers that arrive later.
void ChromiumBackend::ProbeTabTargets(const std::string& page_target,
                                      std::shared_ptr<std::vector<std::string>> tabs, size_t index,
                                      std::function<void(const std::string& tab)> done) {
  // Past the last candidate, or with no candidates at all, the search ends without a tab.
  if (index >= tabs->size()) return done("");
  std::string tab = (*tabs)[index];
  // The layer's own short look at the tab: no target to set up (OnTargetAttached).
  ignored_targets_.insert(tab);
  // The tab is put into ignored_targets_ before this call because its attach event can arrive
  // ahead of the answer.
  Call("", "Target.attachToTarget", {{"targetId", tab}, {"flatten", true}},
       [this, page_target, tabs, index, done, tab](const nlohmann::json& attached,
                                                   const nlohmann::json* failure) {
         std::string session = StringAt(attached, "sessionId");
         // A tab may have closed since the list was made. It counts as a mismatch and the search
         // goes on; there is no session to detach, only the ignore mark to take back.
         if (failure || session.empty()) {
           ignored_targets_.erase(tab);
           return ProbeTabTargets(page_target, tabs, index + 1, done);
         }
         // The empty entry has to exist before auto-attach is switched on: OnTabProbeEvent only
         // takes events of sessions it finds in this map, and it writes the page's id into the
         // entry.
         tab_probes_[session] = "";
         // The tab attaches its page at once, before this answer (OnTabProbeEvent).
         Call(session, "Target.setAutoAttach",
              {{"autoAttach", true}, {"waitForDebuggerOnStart", false}, {"flatten", true}},
              [this, page_target, tabs, index, done, tab, session](const nlohmann::json&,
                                                                   const nlohmann::json*) {
                // Copied out because the entry is erased next. If no page was attached, the string
                // is still empty and the comparison below moves on to the next tab.
                std::string page = tab_probes_[session];
                tab_probes_.erase(session);
                // The session is dropped after a match as well, since the caller needs only the
                // tab's target id.
                Call("", "Target.detachFromTarget", {{"sessionId", session}});
                ignored_targets_.erase(tab);
                if (page == page_target) return done(tab);
                ProbeTabTargets(page_target, tabs, index + 1, done);
              });
       });
}

// Collects the page that a probed tab attaches. True means the session belongs to a probe,
// whatever the event was, so the caller can tell such events from those of ordinary sessions;
// false leaves the event to the caller.
bool ChromiumBackend::OnTabProbeEvent(const std::string& session_id, const std::string& method,
                                      const nlohmann::json& params) {
  auto probe = tab_probes_.find(session_id);
  if (probe == tab_probes_.end()) return false;
  nlohmann::json info = params.value("targetInfo", nlohmann::json::object());
  // Only the first page target is kept. A later one on the same session does not replace it, and
  // targets of other types are passed over.
  if (method == "Target.attachedToTarget" && StringAt(info, "type") == "page" &&
      probe->second.empty())
    probe->second = StringAt(info, "targetId");
  return true;
}

// Passes on what an extension handed to its omnibox suggest callback, to the page that sent the
// input. Reports with another `op` are ignored, and so are those whose browser id is missing, not
// an integer, or names a page that is gone or closed.
void ChromiumBackend::OnExtensionHookReport(const std::string& extension_id,
                                            const nlohmann::json& payload) {
  if (StringAt(payload, "op") != "omniboxSuggestions") return;
  // The type is tested before get<int>, which throws on a string, for example; a bad id is then
  // handled like an unknown page.
  auto browser = payload.find("browserId");
  auto page = browser != payload.end() && browser->is_number_integer()
                  ? pages_.find(browser->get<int>())
                  : pages_.end();
  if (page == pages_.end() || page->second->closed()) return;
  // The request id goes back as the JSON value it came as, so the receiver can match the list to
  // its input. An extension may call the suggest callback several times for one input, which gives
  // several reports with the same id.
  nlohmann::json report = {{"requestedKind", "omniboxSuggestions"},
                           {"extensionId", extension_id},
                           {"requestId", payload.value("requestId", nlohmann::json(0))},
                           {"suggestions", payload.value("suggestions", nlohmann::json::array())}};
  CefRefPtr<CefValue> value = cef::ValueFromJson(report);
  if (!value || !value->GetDictionary()) return;
  // This reference keeps the page alive during the call, even if the display handler's work
  // removes it from pages_.
  CefRefPtr<Page> keep = page->second;
  keep->ReportExtensionRequest(value->GetDictionary());
}

}  // namespace cef::chromium

// ---- The page's hooks ----

namespace cef::chromium {
namespace {

// A hook answer as the value family, for the engine.
CefRefPtr<CefValue> ValueOf(const nlohmann::json& json) { return cef::ValueFromJson(json); }

}  // namespace

// The shared way from the page's hook methods to the backend, adding the page's target and browser
// ids. If the page is closed or the backend is not running, `done` gets null through the UI
// thread, just as it does for an operation the backend refuses, so callers need one test for both.
void Page::RunHook(const std::string& extension_id, const std::string& operation,
                   nlohmann::json args, std::function<void(const nlohmann::json&)> done) {
  if (closed_ || !backend_->running()) {
    backend_->host()->PostToUI([done] { done(nlohmann::json()); }, 0);
    return;
  }
  backend_->RunExtensionHook(target_id_, id_, extension_id, operation, std::move(args), done);
}

// Goes to the backend directly and not through RunHook, so it repeats the test for a closed page
// or a stopped backend. The rectangle is not passed on.
void Page::OpenExtensionAction(const CefString& extension_id, const CefRect&, ExtensionDone done) {
  if (closed_ || !backend_->running()) {
    backend_->host()->PostToUI([done] { done(false); }, 0);
    return;
  }
  backend_->OpenExtensionAction(target_id_, id_, window_id_, extension_id.ToString(), done);
}

// Runs a command declared in the extension's manifest. The script answers `_execute_action` with
// `action: true` instead of running listeners, and the work then moves to OpenExtensionAction,
// which takes over `done`. For other commands true means that the manifest declares the command;
// it does not promise that a listener was there to hear it.
void Page::RunExtensionCommand(const CefString& extension_id, const CefString& command,
                               ExtensionDone done) {
  // The answer comes later and may call a method of the page, so the lambda holds a reference to
  // it.
  CefRefPtr<Page> self = this;
  std::string extension = extension_id.ToString();
  RunHook(extension, "command", {{"command", command.ToString()}},
          [self, extension, done](const nlohmann::json& answer) {
            // The object test comes first because a refused hook answers null, on which value()
            // would throw; null falls through to `done` with false.
            if (answer.is_object() && answer.value("action", false))
              return self->OpenExtensionAction(extension, CefRect(), done);
            done(!answer.is_null());
          });
}

// Fetches the extension's own items for its action's menu. A null list means that the hook was
// refused or failed, while an extension that made no such items answers with an empty array.
void Page::GetExtensionActionMenu(const CefString& extension_id, ExtensionMenuDone done) {
  RunHook(extension_id.ToString(), "menu", nlohmann::json::object(),
          [done](const nlohmann::json& answer) {
            CefRefPtr<CefValue> items =
                answer.is_object() ? ValueOf(answer.value("items", nlohmann::json::array()))
                                   : nullptr;
            done(items ? items->GetList() : nullptr);
          });
}

// The script looks at the item again when it runs: one that was removed, disabled or hidden since
// the menu was fetched gives false here. Ids travel as text, so an item made with the number 5 is
// listed as "5", found again by comparing text, and reported to the listeners with its original
// number.
void Page::RunExtensionActionMenuItem(const CefString& extension_id, const CefString& item,
                                      ExtensionDone done) {
  RunHook(extension_id.ToString(), "menuRun", {{"item", item.ToString()}},
          [done](const nlohmann::json& answer) { done(!answer.is_null()); });
}

// Sends one omnibox event to the extension's listeners. The answer tells only which event was run
// and for how many listeners; suggestions travel separately through OnExtensionHookReport and are
// matched by `requestId`.
void Page::SendExtensionOmniboxInput(const CefString& extension_id,
                                     CefRefPtr<CefDictionaryValue> input,
                                     ExtensionOmniboxDone done) {
  // A missing dictionary, or one that cannot be converted, becomes an empty object. The script
  // finds no listener list without an event name and refuses, so `done` gets null.
  nlohmann::json args = input ? cef::JsonFromDictionary(input).value_or(nlohmann::json::object())
                              : nlohmann::json::object();
  RunHook(extension_id.ToString(), "omnibox", args, [done](const nlohmann::json& answer) {
    if (answer.is_null()) return done(nullptr);
    nlohmann::json result = answer;
    // `ok` only tells success from refusal, which the null test has settled, so the client's
    // dictionary goes without it.
    result.erase("ok");
    CefRefPtr<CefValue> value = ValueOf(result);
    done(value ? value->GetDictionary() : nullptr);
  });
}

// The report goes out through OnExtensionTabCreated, where `requestedKind` in the dictionary tells
// the handler that it holds suggestions. Without a display handler, or once the page is closed, it
// is dropped.
void Page::ReportExtensionRequest(CefRefPtr<CefDictionaryValue> report) {
  CefRefPtr<CefDisplayHandler> display = DisplayHandler();
  if (display && !closed_) display->OnExtensionTabCreated(this, report);
}

}  // namespace cef::chromium
