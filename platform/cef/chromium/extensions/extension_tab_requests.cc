#include "platform/cef/chromium/extensions/extension_tab_requests.h"

#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/extensions/extension_tab_requests_watch.js.h"
#include "platform/cef/chromium/extensions/extension_worker_watch.h"
#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/page/page.h"

namespace cef::chromium {

std::string ExtensionTabRequestsWatchSource() {
  // Everything used when a call settles is taken now: by then the extension's code may
  // have replaced the globals. The pin and move operations' numbers go at the script's
  // CPP_VALUE marks.
  return std::string(kExtensionTabRequestsWatchJs[0]) + std::to_string(kTabOperationPin) +
         kExtensionTabRequestsWatchJs[1] + std::to_string(kTabOperationMove) +
         kExtensionTabRequestsWatchJs[2];
}

namespace {

// The report as the engine's build raises it: numbers where Chromium's own report has
// them ("enabled" is 0 or 1), and only the fields of its kind.
CefRefPtr<CefDictionaryValue> TabRequestReport(const std::string& extension_id,
                                               const nlohmann::json& payload) {
  CefRefPtr<CefDictionaryValue> report = CefDictionaryValue::Create();
  report->SetString("requestedKind", StringAt(payload, "requestedKind"));
  report->SetString("extensionId", extension_id);
  report->SetInt("tabId", payload.value("tabId", -1));
  for (const char* key : {"operation", "index", "windowId"}) {
    auto field = payload.find(key);
    if (field != payload.end() && field->is_number_integer()) report->SetInt(key, *field);
  }
  auto pinned = payload.find("pinned");
  if (pinned != payload.end() && pinned->is_boolean()) report->SetBool("pinned", *pinned);
  if (payload.contains("panelURL")) report->SetString("panelURL", StringAt(payload, "panelURL"));
  // What the extension passed to setOptions (Chromium's binding let only a text and a
  // flag through).
  auto path = payload.find("path");
  if (path != payload.end() && path->is_string()) report->SetString("path", *path);
  auto enabled = payload.find("enabled");
  if (enabled != payload.end() && enabled->is_boolean())
    report->SetInt("enabled", *enabled ? 1 : 0);
  return report;
}

}  // namespace

void ChromiumBackend::OnExtensionTabRequest(const std::string& extension_id,
                                            const nlohmann::json& report_of_worker) {
  nlohmann::json payload = report_of_worker.value("request", nlohmann::json::object());
  if (!payload.is_object()) return;
  auto id = payload.find("tabId");
  if (id == payload.end() || !id->is_number_integer() || id->get<int>() < 0) return;
  int tab_id = id->get<int>();
  CefRefPtr<CefDictionaryValue> report = TabRequestReport(extension_id, payload);
  extension_hooks_.WithTabIdentityHelper([this, tab_id, report](const std::string& error) {
    if (!error.empty()) return;
    nlohmann::json params = {{"expression", TabTargetsExpression(tab_id, -1)},
                             {"awaitPromise", true},
                             {"returnByValue", true}};
    Call(extension_hooks_.TabIdentitySession(), "Runtime.evaluate", params,
         [this, report](const nlohmann::json& result, const nlohmann::json* failure) {
           if (failure) return;
           std::string target =
               StringAt(result.value("/result/value"_json_pointer, nlohmann::json()), "target");
           auto page = targets_.pages_by_target().find(target);
           if (page == targets_.pages_by_target().end() || page->second->closed()) return;
           CefRefPtr<Page> keep = page->second;
           keep->ReportExtensionTabRequest(report);
         });
  });
}

}  // namespace cef::chromium
