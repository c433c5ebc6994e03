// The hooks' part of the worker watch, and the layer's calls into it.
#include "platform/cef/chromium/extensions/extension_hooks.h"

#include "platform/cef/cef_window.h"
#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/extensions/extension_hooks_watch.js.h"
#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/page/page.h"
#include "platform/cef/json_convert.h"

namespace cef::chromium {

std::string ExtensionHooksWatchSource() {
  // Everything used later is taken now, before the extension's code could replace it.
  return kExtensionHooksWatchJs;
}

// Finds the extension's worker, adds the page's tab and window ids to `args`, and calls the
// watch's control object there. `done` gets the worker's answer when its "ok" is true and a null
// value for every failure. `waits` is the number of retries left, 0.1 seconds apart: 20 gives up
// after about two seconds.
void ExtensionHooks::RunExtensionHook(const std::string& target_id, int browser_id,
                                      const std::string& extension_id, const std::string& operation,
                                      nlohmann::json args, HookDone done, int waits) {
  // Posted rather than called, so `done` does not run inside the caller's own call even when the
  // refusal is immediate.
  auto refuse = [this, done] { access_.PostToMain([done] { done(nlohmann::json()); }, 0); };
  // The extension's worker with the watch's control object in it.
  std::string session_id, control;
  bool watch_pending = false;
  // A worker without a control object only marks the watch as pending. The loop does not stop at
  // the first match, so if several sessions of the extension are ready, the last one visited is
  // used.
  for (const auto& [session, extension] : watched_workers_) {
    if (extension != extension_id) continue;
    auto held = worker_controls_.find(session);
    if (held == worker_controls_.end()) {
      watch_pending = true;
      continue;
    }
    session_id = session;
    control = held->second;
  }
  // Waiting makes sense only when a worker is attached but not ready; an extension with no watched
  // worker is refused at once.
  if (session_id.empty() && watch_pending && waits > 0) {
    // The worker is held before its first script until the watch is in, which a busy
    // machine can take seconds to reach: a hook asked for just after the extension
    // loaded is answered once it is there.
    return access_.PostToMain(
        [this, target_id, browser_id, extension_id, operation, args, done, waits] {
          // Searches again from the start instead of keeping the session, because the worker may
          // have been replaced in the meantime.
          RunExtensionHook(target_id, browser_id, extension_id, operation, args, done, waits - 1);
        },
        0.1);
  }
  if (session_id.empty()) return refuse();
  // The extension sees the page as its tab and window ids; a page Chromium knows as no
  // tab runs the listeners without one.
  ReadPageIdentity(target_id, [this, session_id, control, browser_id, operation, args, done](
                                  const nlohmann::json& ids, const std::string&) mutable {
    // Changes the callback's own copy of `args`, which is why the lambda is mutable. Both ids
    // become -1 when the page has no tab identity.
    args["tabId"] = ids.is_object() ? ids.value("tabId", -1) : -1;
    args["windowId"] = ids.is_object() ? ids.value("windowId", -1) : -1;
    args["browserId"] = browser_id;
    nlohmann::json params = {{"functionDeclaration", kExtensionHooksCall},
                             {"objectId", control},
                             {"arguments", {{{"value", operation}}, {{"value", args}}}},
                             {"awaitPromise", true},
                             {"returnByValue", true}};
    Call(session_id, "Runtime.callFunctionOn", params,
         [this, done](const nlohmann::json& result, const nlohmann::json* failure) {
           // A missing value becomes an empty object, which then fails the "ok" test. So a
           // protocol failure, an exception in the worker, an answer that is no object and {"ok":
           // false} all reach `done` as null.
           nlohmann::json answer =
               result.value("/result/value"_json_pointer, nlohmann::json::object());
           bool ok = !failure && !result.contains("exceptionDetails") && answer.is_object() &&
                     answer.value("ok", false);
           if (!ok) answer = nlohmann::json();
           access_.PostToMain([done, answer] { done(answer); }, 0);
         });
  });
}

// Runs in steps, each started from the callback of the one before: ask the worker for the action's
// state, find the tab target of the page, then trigger the action on it. The first step that fails
// ends the chain with false.
void ExtensionHooks::OpenExtensionAction(const std::string& target_id, int browser_id,
                                         int window_id, const std::string& extension_id,
                                         std::function<void(bool)> done) {
  auto finish = [this, done](bool opened) {
    access_.PostToMain([done, opened] { done(opened); }, 0);
  };
  // The action's state first: a disabled action does nothing when clicked.
  RunExtensionHook(
      target_id, browser_id, extension_id, "action", nlohmann::json::object(),
      [this, target_id, window_id, extension_id, finish](const nlohmann::json& state) {
        if (state.is_null()) return finish(false);
        bool popup = state.value("popup", false);
        FindTabTarget(
            target_id, [this, window_id, extension_id, popup, finish](const std::string& tab) {
              if (tab.empty()) return finish(false);
              Call("", "Extensions.triggerAction", {{"id", extension_id}, {"targetId", tab}},
                   [this, window_id, extension_id, popup, finish](const nlohmann::json&,
                                                                  const nlohmann::json* failure) {
                     if (failure) return finish(false);
                     // Reported before `finish`, which only posts, so the popup is known by the
                     // time the caller hears of success. Whether there is one comes from the state
                     // read earlier, as the trigger's result is not looked at.
                     if (popup) access_.OnActionPopupOpened(extension_id, window_id);
                     finish(true);
                   });
            });
      });
}

// A page and the tab around it are separate targets, and the target list does not pair them. The
// list therefore only yields candidates, and probing them finds the match.
void ExtensionHooks::FindTabTarget(const std::string& page_target,
                                   std::function<void(const std::string& tab)> done) {
  // The single empty filter entry matches every type of target; the protocol's default filter
  // leaves out tabs.
  Call("", "Target.getTargets", {{"filter", {nlohmann::json::object()}}},
       [this, page_target, done](const nlohmann::json& result, const nlohmann::json* failure) {
         if (failure) return done("");
         nlohmann::json infos = result.value("targetInfos", nlohmann::json::array());
         std::string url;
         for (const auto& info : infos) {
           if (StringAt(info, "targetId") == page_target) url = StringAt(info, "url");
         }
         // A tab shows its page's URL: those tabs are asked first.
         auto tabs = std::make_shared<std::vector<std::string>>();
         // Two passes list each tab once, those with the page's URL first: for a page at B, tabs
         // A, B, C are tried as B, A, C. The URL only sets the order, because several tabs can
         // show the same one.
         for (bool same : {true, false}) {
           for (const auto& info : infos) {
             if (StringAt(info, "type") == "tab" && (StringAt(info, "url") == url) == same)
               tabs->push_back(StringAt(info, "targetId"));
           }
         }
         ProbeTabTargets(page_target, tabs, 0, done);
       });
}

// Tries one tab at a time: attaches to it, lets it attach its page, compares that page with the
// wanted one, detaches, and goes on to the next index on a mismatch. An empty name is passed to
// `done` when the list runs out.
void ExtensionHooks::ProbeTabTargets(const std::string& page_target,
                                     std::shared_ptr<std::vector<std::string>> tabs, size_t index,
                                     std::function<void(const std::string& tab)> done) {
  if (index >= tabs->size()) return done("");
  std::string tab = (*tabs)[index];
  // The layer's own short look at the tab: no target to set up (OnTargetAttached).
  access_.IgnoreTarget(tab, true);
  Call("", "Target.attachToTarget", {{"targetId", tab}, {"flatten", true}},
       [this, page_target, tabs, index, done, tab](const nlohmann::json& attached,
                                                   const nlohmann::json* failure) {
         std::string session = StringAt(attached, "sessionId");
         if (failure || session.empty()) {
           // Each way out of a probe has to undo the IgnoreTarget above, or the tab would stay
           // ignored after the probe is over.
           access_.IgnoreTarget(tab, false);
           return ProbeTabTargets(page_target, tabs, index + 1, done);
         }
         // The empty entry marks the session as a probe. It must be there before auto-attach is
         // turned on, since OnTabProbeEvent passes over sessions it does not find here.
         tab_probes_[session] = "";
         // The tab attaches its page at once, before this answer (OnTabProbeEvent).
         Call(session, "Target.setAutoAttach",
              {{"autoAttach", true}, {"waitForDebuggerOnStart", false}, {"flatten", true}},
              [this, page_target, tabs, index, done, tab, session](const nlohmann::json&,
                                                                   const nlohmann::json*) {
                // Filled by OnTabProbeEvent by now, or still empty if the tab attached no page.
                // The entry goes before the detach, so later events of this session no longer
                // count as a probe's.
                std::string page = tab_probes_[session];
                tab_probes_.erase(session);
                Call("", "Target.detachFromTarget", {{"sessionId", session}});
                access_.IgnoreTarget(tab, false);
                if (page == page_target) return done(tab);
                ProbeTabTargets(page_target, tabs, index + 1, done);
              });
       });
}

// True for every event of a probe session, whether or not it was of use, which tells the caller
// that the event belonged to a probe.
bool ExtensionHooks::OnTabProbeEvent(const std::string& session_id, const std::string& method,
                                     const nlohmann::json& params) {
  auto probe = tab_probes_.find(session_id);
  if (probe == tab_probes_.end()) return false;
  nlohmann::json info = params.value("targetInfo", nlohmann::json::object());
  // Keeps only the first page the tab attaches; other target types and later pages do not
  // overwrite it.
  if (method == "Target.attachedToTarget" && StringAt(info, "type") == "page" &&
      probe->second.empty())
    probe->second = StringAt(info, "targetId");
  return true;
}
}  // namespace cef::chromium

// ---- The page's hooks ----

namespace cef::chromium {
namespace {

// A hook answer as the value family, for the engine.
CefRefPtr<CefValue> ValueOf(const nlohmann::json& json) { return cef::ValueFromJson(json); }

}  // namespace

// The shared path for the command, menu and omnibox calls below. A closed page or a stopped
// backend gives the same null answer as a failed hook, and gives it through a post, so callers
// have one failure case to handle.
void Page::RunHook(const std::string& extension_id, const std::string& operation,
                   nlohmann::json args, std::function<void(const nlohmann::json&)> done) {
  if (closed_ || !backend_->running()) {
    backend_->host()->PostToUI([done] { done(nlohmann::json()); }, 0);
    return;
  }
  backend_->RunExtensionHook(target_id_, id_, extension_id, operation, std::move(args), done);
}

// Checks for a closed page itself because it does not go through RunHook. The rectangle is not
// used.
void Page::OpenExtensionAction(const CefString& extension_id, const CefRect&, ExtensionDone done) {
  if (closed_ || !backend_->running()) {
    backend_->host()->PostToUI([done] { done(false); }, 0);
    return;
  }
  backend_->OpenExtensionAction(target_id_, id_, hosting_.window_id(), extension_id.ToString(),
                                done);
}

void Page::RunExtensionCommand(const CefString& extension_id, const CefString& command,
                               ExtensionDone done) {
  // Holds a reference to the page until the answer comes, because the callback may call a method
  // on it.
  CefRefPtr<Page> self = this;
  std::string extension = extension_id.ToString();
  RunHook(extension, "command", {{"command", command.ToString()}},
          [self, extension, done](const nlohmann::json& answer) {
            // An answer with "action" set means the command stands for the extension's action,
            // which is then opened and reports to `done` itself. Otherwise any answer that is not
            // null counts as success.
            if (answer.is_object() && answer.value("action", false))
              return self->OpenExtensionAction(extension, CefRect(), done);
            done(!answer.is_null());
          });
}

void Page::GetExtensionActionMenu(const CefString& extension_id, ExtensionMenuDone done) {
  RunHook(extension_id.ToString(), "menu", nlohmann::json::object(),
          [done](const nlohmann::json& answer) {
            // Keeps two outcomes apart: a failed hook gives the caller null, while an answer
            // without "items" gives an empty list.
            CefRefPtr<CefValue> items =
                answer.is_object() ? ValueOf(answer.value("items", nlohmann::json::array()))
                                   : nullptr;
            done(items ? items->GetList() : nullptr);
          });
}

void Page::RunExtensionActionMenuItem(const CefString& extension_id, const CefString& item,
                                      ExtensionDone done) {
  // No look at the fields is needed, because RunExtensionHook turns answers without a true "ok"
  // into null.
  RunHook(extension_id.ToString(), "menuRun", {{"item", item.ToString()}},
          [done](const nlohmann::json& answer) { done(!answer.is_null()); });
}

void Page::SendExtensionOmniboxInput(const CefString& extension_id,
                                     CefRefPtr<CefDictionaryValue> input,
                                     ExtensionOmniboxDone done) {
  // A null input, or one that cannot be converted, is sent as an empty object, so the hook still
  // runs.
  nlohmann::json args = input ? cef::JsonFromDictionary(input).value_or(nlohmann::json::object())
                              : nlohmann::json::object();
  RunHook(extension_id.ToString(), "omnibox", args, [done](const nlohmann::json& answer) {
    if (answer.is_null()) return done(nullptr);
    nlohmann::json result = answer;
    // "ok" only marks that the call worked. It is taken out of a copy, as `answer` is const, so
    // the caller's dictionary holds just the hook's own fields.
    result.erase("ok");
    CefRefPtr<CefValue> value = ValueOf(result);
    done(value ? value->GetDictionary() : nullptr);
  });
}

void Page::ReportExtensionRequest(CefRefPtr<CefDictionaryValue> report) {
  CefRefPtr<CefDisplayHandler> display = DisplayHandler();
  // The report is dropped without notice when the page is closed or there is no display handler.
  if (display && !closed_) display->OnExtensionTabCreated(this, report);
}

}  // namespace cef::chromium
