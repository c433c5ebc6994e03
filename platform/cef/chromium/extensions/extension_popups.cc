// Finding an extension's action popup once its worker opened one, and reporting the
// popup's life to the client of the page it belongs to.
#include "platform/cef/chromium/extensions/extension_popups.h"

#include <vector>

#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/page/page.h"

namespace cef::chromium {
namespace {

// The popup's target shows a moment after openPopup settled.
constexpr int kPopupSearchAttempts = 20;
constexpr double kPopupSearchInterval = 0.1;

// The popup's size in pixels and its scale, read in its document.
constexpr const char* kPopupSizeExpression =
    "[Math.round(innerWidth * devicePixelRatio), Math.round(innerHeight * devicePixelRatio), "
    "devicePixelRatio]";

}  // namespace

void ChromiumBackend::FindExtensionPopups(const std::string& extension_id, int window_id,
                                          int attempt) {
  Call("", "Target.getTargets", {{"filter", {nlohmann::json::object()}}},
       [this, extension_id, window_id, attempt](const nlohmann::json& result,
                                                const nlohmann::json* error) {
         if (error) return;
         std::string prefix = "chrome-extension://" + extension_id + "/";
         bool found = false;
         for (const auto& info : result.value("targetInfos", nlohmann::json::array())) {
           std::string target_id = StringAt(info, "targetId");
           // A tab of the extension's own page is a Page; the popup is no tab.
           if (StringAt(info, "type") != "page" || StringAt(info, "url").rfind(prefix, 0) != 0 ||
               targets_.pages_by_target().count(target_id) || popups_.count(target_id))
             continue;
           found = true;
           AdoptExtensionPopup(extension_id, target_id, window_id);
         }
         if (!found && attempt < kPopupSearchAttempts) {
           host_->PostToUI([this, extension_id, window_id,
                            attempt] { FindExtensionPopups(extension_id, window_id, attempt + 1); },
                           kPopupSearchInterval);
         }
       });
}

void ChromiumBackend::AdoptExtensionPopup(const std::string& extension_id,
                                          const std::string& target_id, int window_id) {
  // The popup shows in the window it was opened for; each page the layer hosts has a
  // window of its own, so that window names the page.
  ExtensionPopup popup;
  popup.extension_id = extension_id;
  for (const auto& [id, page] : targets_.pages()) {
    if (window_id != 0 && page->hosting().window_id() == window_id && !page->closed()) {
      popup.owner_browser_id = id;
      popup.window_id = window_id;
    }
  }
  if (popup.owner_browser_id == 0) {
    Log(base::Level::kInfo,
        "an extension popup in window " + std::to_string(window_id) + " belongs to no page");
    return;
  }
  popups_[target_id] = popup;
  // The layer's session on the popup: its size now, and its end later (the session's
  // detach).
  Call("", "Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}},
       [this, target_id](const nlohmann::json& attached, const nlohmann::json* error) {
         auto popup = popups_.find(target_id);
         if (popup == popups_.end()) return;
         if (error) {
           popups_.erase(popup);
           return;
         }
         popup->second.session_id = StringAt(attached, "sessionId");
         popup_sessions_[popup->second.session_id] = target_id;
         Call(popup->second.session_id, "Runtime.evaluate",
              {{"expression", kPopupSizeExpression}, {"returnByValue", true}},
              [this, target_id](const nlohmann::json& size, const nlohmann::json*) {
                ReportExtensionPopup(
                    target_id, "shown",
                    size.value("/result/value"_json_pointer, nlohmann::json::array()));
              });
       });
}

void ChromiumBackend::ReportExtensionPopup(const std::string& target_id, const std::string& state,
                                           const nlohmann::json& size) {
  auto popup = popups_.find(target_id);
  if (popup == popups_.end()) return;
  auto owner = targets_.pages().find(popup->second.owner_browser_id);
  CefRefPtr<CefDictionaryValue> report = CefDictionaryValue::Create();
  report->SetString("state", state);
  report->SetString("token", target_id);
  report->SetString("extensionId", popup->second.extension_id);
  report->SetInt("windowNumber", popup->second.window_id);
  report->SetInt("contextId", 0);  // nothing composites it
  if (size.is_array() && size.size() == 3 && size[0].is_number() && size[2].is_number()) {
    report->SetInt("pixelWidth", size[0].get<int>());
    report->SetInt("pixelHeight", size[1].get<int>());
    report->SetDouble("scale", size[2].get<double>());
  }
  if (state == "closed") {
    report->SetString("closedReason", popup->second.closed_reason);
    if (popup->second.browser) popup->second.browser->Close();
    popup_sessions_.erase(popup->second.session_id);
    popups_.erase(popup);
  }
  if (owner == targets_.pages().end() || owner->second->closed()) return;
  CefRefPtr<Page> keep = owner->second;
  keep->ReportExtensionPopup(report);
}

void ChromiumBackend::OnPopupDetached(const std::string& session_id) {
  auto popup = popup_sessions_.find(session_id);
  if (popup == popup_sessions_.end()) return;
  ReportExtensionPopup(popup->second, "closed", nlohmann::json());
}

bool ChromiumBackend::ControlExtensionPopup(int owner_browser_id, const std::string& token,
                                            bool close) {
  auto popup = popups_.find(token);
  if (popup == popups_.end() || popup->second.owner_browser_id != owner_browser_id) return false;
  if (close) {
    popup->second.closed_reason = "controlled";
    Call("", "Target.closeTarget", {{"targetId", token}});
  }
  // Placement and focus have no window to act on here: Chromium keeps the popup's
  // document focused while it is open, and it takes the input it is sent.
  return true;
}

CefRefPtr<CefBrowser> ChromiumBackend::ExtensionPopupBrowserOf(int owner_browser_id,
                                                               const std::string& token) {
  auto popup = popups_.find(token);
  if (popup == popups_.end() || popup->second.owner_browser_id != owner_browser_id ||
      popup->second.session_id.empty()) {
    return nullptr;
  }
  if (!popup->second.browser) {
    popup->second.browser =
        new ExtensionPopupBrowser(this, NextBrowserId(), popup->second.session_id);
  }
  return popup->second.browser.get();
}

void ChromiumBackend::CloseExtensionPopups() {
  std::vector<std::string> tokens;
  for (const auto& entry : popups_) tokens.push_back(entry.first);
  for (const std::string& token : tokens) ReportExtensionPopup(token, "closed", nlohmann::json());
}

}  // namespace cef::chromium
