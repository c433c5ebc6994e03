// The owner's hooks into an extension's own surfaces: opening its action, running one of
// its commands, its action menu and its omnibox keyword. Chromium clicks the action itself
// (Extensions.triggerAction); for the rest headless Chromium has no menu or omnibox to
// raise them, so the worker watch keeps, in each extension worker, the listeners the
// extension gives those events and the action menu items it makes, and the layer runs the
// extension's real listeners with the owner's input, through a control object that only
// the layer's DevTools session holds (the worker's global never sees it). What the
// extension answers (its omnibox suggestions) comes back through the watch's binding.
//
// ExtensionHooks holds what the layer keeps of the extension workers of one Chromium:
// the watched workers and their control objects (extension_worker_watch.cc), the tab
// identity helper (tab_identity.cc) and the short looks at tab targets; it runs the
// hooks and opens actions (extension_hooks.cc). It reaches the backend only through
// ExtensionHooksAccess.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/cef/chromium/extensions/extension_hooks_access.h"
#include "platform/cef/chromium/extensions/tab_identity.h"

namespace cef::chromium {

// The worker watch's part for the hooks: script run inside the watch wrapper, with the
// wrapper's `report`, `apply`, `stringify` and `then` in scope. It leaves `hooks`, the
// function the layer calls as hooks(operation, arguments); its promise settles to
// {"ok": true, ...} or {"ok": false} when the extension refuses.
std::string ExtensionHooksWatchSource();

// The function the layer calls on the wrapper's control object.
constexpr const char* kExtensionHooksCall =
    "function (operation, args) { return this.hooks(operation, args); }";

class ExtensionHooks {
 public:
  explicit ExtensionHooks(ExtensionHooksAccess& access) : access_(access) {}

  // ---- the hooks (extension_hooks.cc) ----
  // Runs `operation` of the hooks in `extension_id`'s worker for the page of `target_id`;
  // `done` gets the hooks' answer, or null when the extension or Chromium refused, on
  // the main thread. A hook asked for while the extension's worker has started but its
  // watch is not in yet waits for the watch, checked every 100 ms for at most `waits`
  // more times.
  using HookDone = std::function<void(const nlohmann::json& answer)>;
  void RunExtensionHook(const std::string& target_id, int browser_id,
                        const std::string& extension_id, const std::string& operation,
                        nlohmann::json args, HookDone done, int waits = 100);
  // Chromium opens `extension_id`'s action for the page (Extensions.triggerAction on the
  // page's tab target): its popup, shown for `window_id`, or its click listeners. False
  // when the extension has no enabled action for the page.
  void OpenExtensionAction(const std::string& target_id, int browser_id, int window_id,
                           const std::string& extension_id, std::function<void(bool)> done);
  // An event of a tab probe's session; false for any other session.
  bool OnTabProbeEvent(const std::string& session_id, const std::string& method,
                       const nlohmann::json& params);

  // ---- the worker watch (extension_worker_watch.cc) ----
  void WatchExtensionWorker(const std::string& session_id, const std::string& extension_id);
  bool Watches(const std::string& session_id) const { return watched_workers_.count(session_id); }
  void OnWatchedWorkerEvent(const std::string& session_id, const std::string& method,
                            const nlohmann::json& params);
  void ForgetWatchedWorker(const std::string& session_id);
  // The object id of the watch's control object in the worker on `session_id` ("" while
  // the watch is not in).
  std::string WorkerControl(const std::string& session_id) const;

  // ---- the tab identity helper (tab_identity.cc) ----
  // The extension tab and window ids of page target `target_id` ({"tabId", "windowId"},
  // or null when Chromium has no tab for it), or an error text.
  using PageIdentityDone = std::function<void(const nlohmann::json& ids, const std::string& error)>;
  void ReadPageIdentity(const std::string& target_id, PageIdentityDone done);
  // Evaluates `expression` in the helper's worker, where the extension APIs that no page
  // has are reachable; promises are awaited, values come by value. `done` gets
  // Runtime.evaluate's answer ({"result"} or {"exceptionDetails"}), or an error text when
  // the helper cannot be reached.
  using HelperAnswer = std::function<void(const nlohmann::json& answer, const std::string& error)>;
  void EvaluateInTabHelper(const std::string& expression, HelperAnswer done);
  // Marks the tab state watch (tab_state_watch.h) as installed in the helper's current
  // worker: false when it already is. A new worker starts unmarked.
  bool MarkTabStateWatch() {
    if (tab_identity_.state_watch) return false;
    tab_identity_.state_watch = true;
    return true;
  }
  // `ready` runs once the helper can be asked, with "" or why it cannot.
  void WithTabIdentityHelper(std::function<void(const std::string& error)> ready);
  // The layer's session of the helper's worker, once it is ready.
  const std::string& TabIdentitySession() const { return tab_identity_.worker_session; }
  // Chromium died: whoever waits for the helper hears so, and it starts anew when next
  // needed.
  void OnChromiumGone();

 private:
  void Call(const std::string& session_id, const std::string& method,
            nlohmann::json params = nlohmann::json::object(),
            ExtensionHooksAccess::Reply reply = nullptr) {
    access_.Call(session_id, method, std::move(params), std::move(reply));
  }
  void Log(base::Level level, const std::string& line) const { access_.Log(level, line); }

  // The tab target that holds page target `page_target` ("" when none): each tab target
  // is attached for a moment and names its page.
  void FindTabTarget(const std::string& page_target,
                     std::function<void(const std::string& tab)> done);
  void ProbeTabTargets(const std::string& page_target,
                       std::shared_ptr<std::vector<std::string>> tabs, size_t index,
                       std::function<void(const std::string& tab)> done);
  void HoldWorkerForWatch(const std::string& session_id);
  void FindTabIdentityWorker(int attempt);
  void AttachTabIdentityWorker(const std::string& target_id);
  void TabIdentityStarted(const std::string& error);

  ExtensionHooksAccess& access_;
  TabIdentityHelper tab_identity_;
  // Watched extension worker sessions to their extension ids.
  std::map<std::string, std::string> watched_workers_;
  // Watched worker sessions to the object id of their wrapper's control object.
  std::map<std::string, std::string> worker_controls_;
  // Tab probe sessions to the page target their tab attached ("" until it did).
  std::map<std::string, std::string> tab_probes_;
};

}  // namespace cef::chromium
