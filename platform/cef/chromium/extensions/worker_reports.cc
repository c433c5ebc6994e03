// The reports of the extension workers' watch that concern pages, routed by the
// backend: a tab an extension made is matched to its page target and raised on that
// browser; popups, asks and tab requests go to their own files; what the hooks' listeners
// answer later (omnibox suggestions) goes to the page it was asked for.
#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/extensions/extension_worker_watch.h"
#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/page/page.h"
#include "platform/cef/json_convert.h"

namespace cef::chromium {

void ChromiumBackend::OnWorkerReport(const std::string& session_id, const std::string& extension_id,
                                     const nlohmann::json& payload) {
  if (StringAt(payload, "op") == "popupOpened") {
    auto window = payload.find("windowId");
    int window_id = window != payload.end() && window->is_number_integer() ? window->get<int>() : 0;
    return FindExtensionPopups(extension_id, window_id);
  }
  if (OnExtensionAskReport(session_id, extension_id, payload)) return;
  if (StringAt(payload, "op") != "tabCreated") return OnExtensionHookReport(extension_id, payload);
  nlohmann::json tab = payload.value("tab", nlohmann::json::object());
  if (!tab.is_object() || IntAt(tab, "id", -1) < 0) return;
  ReportExtensionTab(extension_id, tab);
}

void ChromiumBackend::ReportExtensionTab(const std::string& extension_id,
                                         const nlohmann::json& tab) {
  // A Chromium-made page waits for its hand-over until the report is matched, so that
  // the engine hears who made it before it decides whether to keep it.
  targets_.HoldChromiumMadeHandOvers();
  int tab_id = IntAt(tab, "id", -1);
  int opener_tab_id = IntAt(tab, "openerTabId", -1);
  extension_hooks_.WithTabIdentityHelper([this, extension_id, tab, tab_id,
                                          opener_tab_id](const std::string& error) {
    auto finish = [this, extension_id, tab](const nlohmann::json& targets) {
      auto raise = [this, extension_id, tab, targets] {
        RaiseExtensionTab(extension_id, tab, targets);
        targets_.ReleaseChromiumMadeHandOvers();
      };
      // A page still being told from the extension's other views is no page yet.
      if (!targets_.WaitForExtensionPage(StringAt(targets, "target"), raise)) raise();
    };
    if (!error.empty()) return finish(nlohmann::json::object());
    nlohmann::json params = {{"expression", TabTargetsExpression(tab_id, opener_tab_id)},
                             {"awaitPromise", true},
                             {"returnByValue", true}};
    Call(extension_hooks_.TabIdentitySession(), "Runtime.evaluate", params,
         [finish](const nlohmann::json& result, const nlohmann::json* failure) {
           nlohmann::json targets = result.value("/result/value"_json_pointer, nlohmann::json());
           finish(failure || !targets.is_object() ? nlohmann::json::object() : targets);
         });
  });
}

void ChromiumBackend::RaiseExtensionTab(const std::string& extension_id, const nlohmann::json& tab,
                                        const nlohmann::json& targets) {
  auto page = targets_.pages_by_target().find(StringAt(targets, "target"));
  if (page == targets_.pages_by_target().end() || page->second->closed()) {
    Log(base::Level::kInfo, "extension " + extension_id + " made tab " +
                                std::to_string(IntAt(tab, "id", -1)) + ", which is no page here");
    return;
  }
  auto opener = targets_.pages_by_target().find(StringAt(targets, "opener"));
  CefRefPtr<CefDictionaryValue> report = CefDictionaryValue::Create();
  report->SetString("extensionId", extension_id);
  report->SetInt("tabId", IntAt(tab, "id", -1));
  report->SetInt("windowId", IntAt(tab, "windowId", -1));
  report->SetInt("index", IntAt(tab, "index", -1));
  report->SetBool("active", BoolAt(tab, "active"));
  report->SetBool("pinned", BoolAt(tab, "pinned"));
  report->SetString("url", StringAt(tab, "url"));
  report->SetInt("openerBrowserId",
                 opener != targets_.pages_by_target().end() ? opener->second->GetIdentifier() : 0);
  CefRefPtr<Page> keep = page->second;
  keep->ReportExtensionTab(report);
}

void ChromiumBackend::OnExtensionHookReport(const std::string& extension_id,
                                            const nlohmann::json& payload) {
  if (StringAt(payload, "op") != "omniboxSuggestions") return;
  auto browser = payload.find("browserId");
  auto page = browser != payload.end() && browser->is_number_integer()
                  ? targets_.pages().find(browser->get<int>())
                  : targets_.pages().end();
  if (page == targets_.pages().end() || page->second->closed()) return;
  nlohmann::json report = {{"requestedKind", "omniboxSuggestions"},
                           {"extensionId", extension_id},
                           {"requestId", payload.value("requestId", nlohmann::json(0))},
                           {"suggestions", payload.value("suggestions", nlohmann::json::array())}};
  CefRefPtr<CefValue> value = cef::ValueFromJson(report);
  if (!value || !value->GetDictionary()) return;
  CefRefPtr<Page> keep = page->second;
  keep->ReportExtensionRequest(value->GetDictionary());
}

}  // namespace cef::chromium
