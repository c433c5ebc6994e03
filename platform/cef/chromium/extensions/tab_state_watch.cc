// The tab state watch's life in a Chromium: installed in the tab identity helper's worker
// on first need, its reports handed to their pages, and the mute and zoom calls.
#include "platform/cef/chromium/extensions/tab_state_watch.h"

#include <cmath>

#include "platform/base/json_depth.h"
#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/extensions/tab_state_calls.js.h"
#include "platform/cef/chromium/extensions/tab_state_watch.js.h"
#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/page/page.h"

namespace cef::chromium {
namespace {

// `call` (a function of the tab id) run for the tab of page target `target_id`.
std::string TabCallExpression(const std::string& target_id, const std::string& call) {
  return std::string(kTabStateCallsJs) + "(" + nlohmann::json(target_id).dump() + ", " + call + ")";
}

bool AnsweredTrue(const nlohmann::json& answer, const std::string& error) {
  return error.empty() && answer.value("/result/value"_json_pointer, nlohmann::json()) == true;
}

}  // namespace

std::string TabStateWatchExpression() {
  return std::string(kTabStateWatchJs) + "(" + nlohmann::json(kTabStateBinding).dump() + ")";
}

std::string TabMuteExpression(const std::string& target_id, bool muted) {
  std::string want = muted ? "true" : "false";
  return TabCallExpression(target_id, "(tabId) => chrome.tabs.update(tabId, {muted: " + want +
                                          "}).then((tab) => !!(tab && tab.mutedInfo && "
                                          "tab.mutedInfo.muted === " +
                                          want + "))");
}

std::string TabZoomExpression(const std::string& target_id, double factor) {
  return TabCallExpression(target_id, "(tabId) => chrome.tabs.setZoom(tabId, " +
                                          nlohmann::json(factor).dump() + ").then(() => true)");
}

void ChromiumBackend::WatchTabState() {
  // The mark goes with the helper when it cannot start or its worker goes, so that the
  // next need installs the watch in the new worker.
  if (!running_ || !extension_hooks_.MarkTabStateWatch()) return;
  extension_hooks_.WithTabIdentityHelper([this](const std::string& error) {
    if (!error.empty()) return;
    std::string session = extension_hooks_.TabIdentitySession();
    Call(session, "Runtime.addBinding", {{"name", kTabStateBinding}});
    Call(session, "Runtime.enable");  // bindings report only with it
    EvaluateInTabHelper(TabStateWatchExpression(), [this](const nlohmann::json& answer,
                                                          const std::string& error) {
      if (!error.empty() || answer.contains("exceptionDetails")) {
        Log(base::Level::kWarning, "the tab state watch did not start: " +
                                       (error.empty() ? answer["exceptionDetails"].dump() : error));
      }
    });
  });
}

bool ChromiumBackend::OnTabHelperEvent(const std::string& method, const nlohmann::json& params) {
  if (method != "Runtime.bindingCalled" || StringAt(params, "name") != kTabStateBinding) {
    return false;
  }
  nlohmann::json report = base::ParseOutsideJSON(StringAt(params, "payload"), "tab state report");
  if (!report.is_object()) return true;
  const auto& pages = targets_.pages_by_target();
  auto page = pages.find(StringAt(report, "targetId"));
  if (page == pages.end()) return true;
  CefRefPtr<Page> keep = page->second;
  keep->OnTabStateReport(report);
  return true;
}

void ChromiumBackend::SetTabMuted(const std::string& target_id, bool muted,
                                  std::function<void(bool ok)> done) {
  WatchTabState();
  EvaluateInTabHelper(TabMuteExpression(target_id, muted),
                      [done](const nlohmann::json& answer, const std::string& error) {
                        done(AnsweredTrue(answer, error));
                      });
}

void ChromiumBackend::SetTabZoom(const std::string& target_id, double factor,
                                 std::function<void(bool ok)> done) {
  if (!std::isfinite(factor) || factor <= 0) return done(false);
  WatchTabState();
  EvaluateInTabHelper(TabZoomExpression(target_id, factor),
                      [done](const nlohmann::json& answer, const std::string& error) {
                        done(AnsweredTrue(answer, error));
                      });
}

}  // namespace cef::chromium
