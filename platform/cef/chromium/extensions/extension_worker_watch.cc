// The extension worker watch's life in a Chromium: attach (browser-level automatic attach,
// the worker waiting), pause before the first script, install the wrapper, run; then the
// wrapper's reports go to the backend (worker_reports.cc).
#include "platform/cef/chromium/extensions/extension_worker_watch.h"

#include "platform/base/json_depth.h"
#include "platform/cef/chromium/extensions/extension_asks.h"
#include "platform/cef/chromium/extensions/extension_hooks.h"
#include "platform/cef/chromium/extensions/extension_tab_requests.h"
#include "platform/cef/chromium/extensions/extension_worker_watch.js.h"
#include "platform/cef/chromium/json_fields.h"

namespace cef::chromium {
namespace {

constexpr const char* kExtensionScheme = "chrome-extension://";

bool IsExtensionId(const std::string& id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (c < 'a' || c > 'p') return false;
  }
  return true;
}

}  // namespace

std::string ExtensionWorkerWatchSource() {
  // Everything the wrapper calls later is taken now, before the extension's code could
  // replace it (Promise.prototype.then, JSON.stringify, Function.prototype.apply).
  // The script's CPP_VALUE marks take the binding's name (twice), then the hooks', tab
  // requests' and asks' parts, which use the names it took.
  return std::string(kExtensionWorkerWatchJs[0]) + kExtensionWatchBinding +
         kExtensionWorkerWatchJs[1] + kExtensionWatchBinding + kExtensionWorkerWatchJs[2] +
         ExtensionHooksWatchSource() + ExtensionTabRequestsWatchSource() +
         ExtensionAsksWatchSource() + kExtensionWorkerWatchJs[3];
}

std::string ExtensionIdOfWorkerURL(const std::string& url) {
  size_t scheme = std::string(kExtensionScheme).size();
  if (url.rfind(kExtensionScheme, 0) != 0 || url.size() < scheme + 33 || url[scheme + 32] != '/')
    return "";
  std::string id = url.substr(scheme, 32);
  return IsExtensionId(id) ? id : "";
}

std::string TabTargetsExpression(int tab_id, int opener_tab_id) {
  return "(async (tabId, openerTabId) => {"
         "const targets = await chrome.debugger.getTargets();"
         "const of = (id) => { const t = targets.find((t) => t.tabId === id); "
         "return t ? t.id : null; };"
         "return {target: of(tabId), opener: openerTabId >= 0 ? of(openerTabId) : null};"
         "})(" +
         std::to_string(tab_id) + ", " + std::to_string(opener_tab_id) + ")";
}

void ExtensionHooks::WatchExtensionWorker(const std::string& session_id,
                                          const std::string& extension_id) {
  watched_workers_[session_id] = extension_id;
  Call(session_id, "Runtime.addBinding", {{"name", kExtensionWatchBinding}});
  Call(session_id, "Runtime.enable");  // bindings report only with it
  HoldWorkerForWatch(session_id);
}

void ExtensionHooks::HoldWorkerForWatch(const std::string& session_id) {
  Call(session_id, "Debugger.enable");
  // The worker's global (chrome.* included) is complete only when its first script is
  // about to run: the wrapper goes in there (OnWatchedWorkerEvent).
  Call(session_id, "Debugger.setInstrumentationBreakpoint",
       {{"instrumentation", "beforeScriptExecution"}});
  Call(session_id, "Runtime.runIfWaitingForDebugger");
}

void ExtensionHooks::OnWatchedWorkerEvent(const std::string& session_id, const std::string& method,
                                          const nlohmann::json& params) {
  auto worker = watched_workers_.find(session_id);
  if (worker == watched_workers_.end()) return;
  // A stopped worker that starts again keeps its target and this session, with a new
  // global; it waits for a debugger before its first script, as a new one does.
  if (method == "Inspector.targetReloadedAfterCrash") {
    access_.OnWorkerReset(session_id);
    HoldWorkerForWatch(session_id);
    return;
  }
  if (method == "Debugger.paused") {
    // The wrapper's control object stays with the layer's session, by its object id.
    Call(session_id, "Runtime.evaluate",
         {{"expression", ExtensionWorkerWatchSource()}, {"objectGroup", kExtensionWatchBinding}},
         [this, session_id](const nlohmann::json& result, const nlohmann::json* failure) {
           std::string control = result.value("/result/objectId"_json_pointer, std::string());
           if (failure || control.empty() || !watched_workers_.count(session_id))
             return (void)worker_controls_.erase(session_id);
           worker_controls_[session_id] = control;
         });
    Call(session_id, "Debugger.disable");  // resumes, and drops the breakpoint
    return;
  }
  if (method != "Runtime.bindingCalled" || StringAt(params, "name") != kExtensionWatchBinding)
    return;
  nlohmann::json payload =
      base::ParseOutsideJSON(StringAt(params, "payload"), "extension watch binding");
  if (!payload.is_object()) return;
  access_.OnWorkerReport(session_id, worker->second, payload);
}

void ExtensionHooks::ForgetWatchedWorker(const std::string& session_id) {
  watched_workers_.erase(session_id);
  worker_controls_.erase(session_id);
  access_.OnWorkerReset(session_id);
}

std::string ExtensionHooks::WorkerControl(const std::string& session_id) const {
  auto control = worker_controls_.find(session_id);
  return control == worker_controls_.end() ? "" : control->second;
}

}  // namespace cef::chromium
