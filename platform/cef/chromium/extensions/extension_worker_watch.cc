// The extension worker watch's life in a Chromium: attach (browser-level automatic attach,
// the worker waiting), pause before the first script, install the wrapper, run; then each
// report of a created tab is matched to its page target and raised on that browser.
#include "platform/cef/chromium/extensions/extension_worker_watch.h"

#include "platform/base/json_depth.h"
#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/extensions/extension_asks.h"
#include "platform/cef/chromium/extensions/extension_hooks.h"
#include "platform/cef/chromium/extensions/extension_tab_requests.h"
#include "platform/cef/chromium/extensions/extension_worker_watch.js.h"
#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/page/page.h"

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

void ChromiumBackend::WatchExtensionWorker(const std::string& session_id,
                                           const std::string& extension_id) {
  watched_workers_[session_id] = extension_id;
  Call(session_id, "Runtime.addBinding", {{"name", kExtensionWatchBinding}});
  Call(session_id, "Runtime.enable");  // bindings report only with it
  HoldWorkerForWatch(session_id);
}

void ChromiumBackend::HoldWorkerForWatch(const std::string& session_id) {
  Call(session_id, "Debugger.enable");
  // The worker's global (chrome.* included) is complete only when its first script is
  // about to run: the wrapper goes in there (OnWatchedWorkerEvent).
  Call(session_id, "Debugger.setInstrumentationBreakpoint",
       {{"instrumentation", "beforeScriptExecution"}});
  Call(session_id, "Runtime.runIfWaitingForDebugger");
}

void ChromiumBackend::OnWatchedWorkerEvent(const std::string& session_id, const std::string& method,
                                           const nlohmann::json& params) {
  auto worker = watched_workers_.find(session_id);
  if (worker == watched_workers_.end()) return;
  // A stopped worker that starts again keeps its target and this session, with a new
  // global; it waits for a debugger before its first script, as a new one does.
  if (method == "Inspector.targetReloadedAfterCrash") {
    WithdrawWorkerAsks(session_id);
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
  if (StringAt(payload, "op") == "popupOpened") {
    auto window = payload.find("windowId");
    int window_id = window != payload.end() && window->is_number_integer() ? window->get<int>() : 0;
    return FindExtensionPopups(worker->second, window_id);
  }
  if (OnExtensionAskReport(session_id, worker->second, payload)) return;
  if (StringAt(payload, "op") != "tabCreated")
    return OnExtensionHookReport(worker->second, payload);
  nlohmann::json tab = payload.value("tab", nlohmann::json::object());
  if (!tab.is_object() || IntAt(tab, "id", -1) < 0) return;
  ReportExtensionTab(worker->second, tab);
}

void ChromiumBackend::ReportExtensionTab(const std::string& extension_id,
                                         const nlohmann::json& tab) {
  // A Chromium-made page waits for its hand-over until the report is matched, so that
  // the engine hears who made it before it decides whether to keep it.
  ++extension_reports_resolving_;
  int tab_id = IntAt(tab, "id", -1);
  int opener_tab_id = IntAt(tab, "openerTabId", -1);
  WithTabIdentityHelper([this, extension_id, tab, tab_id, opener_tab_id](const std::string& error) {
    auto finish = [this, extension_id, tab](const nlohmann::json& targets) {
      auto raise = [this, extension_id, tab, targets] {
        RaiseExtensionTab(extension_id, tab, targets);
        if (--extension_reports_resolving_ == 0) ResumeDeferredHandOvers();
      };
      // A page still being told from the extension's other views is no page yet.
      auto checking = checking_extension_pages_.find(StringAt(targets, "target"));
      if (checking != checking_extension_pages_.end()) return checking->second.push_back(raise);
      raise();
    };
    if (!error.empty()) return finish(nlohmann::json::object());
    nlohmann::json params = {{"expression", TabTargetsExpression(tab_id, opener_tab_id)},
                             {"awaitPromise", true},
                             {"returnByValue", true}};
    Call(tab_identity_.worker_session, "Runtime.evaluate", params,
         [finish](const nlohmann::json& result, const nlohmann::json* failure) {
           nlohmann::json targets = result.value("/result/value"_json_pointer, nlohmann::json());
           finish(failure || !targets.is_object() ? nlohmann::json::object() : targets);
         });
  });
}

void ChromiumBackend::RaiseExtensionTab(const std::string& extension_id, const nlohmann::json& tab,
                                        const nlohmann::json& targets) {
  auto page = pages_by_target_.find(StringAt(targets, "target"));
  if (page == pages_by_target_.end() || page->second->closed()) {
    Log(base::Level::kInfo, "extension " + extension_id + " made tab " +
                                std::to_string(IntAt(tab, "id", -1)) + ", which is no page here");
    return;
  }
  auto opener = pages_by_target_.find(StringAt(targets, "opener"));
  CefRefPtr<CefDictionaryValue> report = CefDictionaryValue::Create();
  report->SetString("extensionId", extension_id);
  report->SetInt("tabId", IntAt(tab, "id", -1));
  report->SetInt("windowId", IntAt(tab, "windowId", -1));
  report->SetInt("index", IntAt(tab, "index", -1));
  report->SetBool("active", BoolAt(tab, "active"));
  report->SetBool("pinned", BoolAt(tab, "pinned"));
  report->SetString("url", StringAt(tab, "url"));
  report->SetInt("openerBrowserId",
                 opener != pages_by_target_.end() ? opener->second->GetIdentifier() : 0);
  CefRefPtr<Page> keep = page->second;
  keep->ReportExtensionTab(report);
}

void ChromiumBackend::ResumeDeferredHandOvers() {
  auto deferred = std::move(deferred_hand_overs_);
  deferred_hand_overs_.clear();
  for (auto& set_up : deferred) HandOver(set_up);
}

void ChromiumBackend::ForgetWatchedWorker(const std::string& session_id) {
  watched_workers_.erase(session_id);
  worker_controls_.erase(session_id);
  WithdrawWorkerAsks(session_id);
}

}  // namespace cef::chromium
