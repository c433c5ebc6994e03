/*
 * Carries DevTools commands to an extension popup's session and hands the answers to registered
 * observers. Raw messages and method calls both end in one send step, which records the message id
 * as waiting until the backend replies. Closing answers whatever still waits with an error,
 * through the same delivery path, and refuses later commands.
 */
#include "platform/cef/chromium/extensions/extension_popup_browser.h"

#include <algorithm>

#include "platform/base/json_depth.h"
#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/json_convert.h"
#include "platform/cef/observer_registration.h"

namespace cef::chromium {

ExtensionPopupBrowser::ExtensionPopupBrowser(ChromiumBackend* backend, int id,
                                             std::string session_id)
    : backend_(backend), id_(id), session_id_(std::move(session_id)) {}

void ExtensionPopupBrowser::Close() {
  // A second close does nothing, so a waiting command fails only once.
  if (closed_) return;
  closed_ = true;
  std::set<int> waiting;
  // The set is emptied before observers run, so a backend reply that comes later finds its id gone
  // and is dropped. With closed_ already set, an observer that sends again from its callback is
  // refused.
  waiting.swap(waiting_);
  nlohmann::json error = {{"code", -32000}, {"message", "The extension popup closed"}};
  for (int message_id : waiting) Deliver(message_id, false, error);
}

bool ExtensionPopupBrowser::SendDevToolsMessage(const void* message, size_t message_size) {
  if (closed_ || !message) return false;
  const char* text = static_cast<const char*>(message);
  nlohmann::json parsed =
      base::ParseOutsideJSON(std::string_view(text, message_size), "DevTools message to send");
  if (!parsed.is_object()) return false;
  auto id = parsed.find("id");
  auto method = parsed.find("method");
  auto session = parsed.find("sessionId");
  if (id == parsed.end() || !id->is_number_integer() || method == parsed.end() ||
      !method->is_string()) {
    return false;
  }
  // An empty sessionId counts as none; a value that is not a string is refused as well.
  if (session != parsed.end() && !(session->is_string() && session->get<std::string>().empty())) {
    return false;
  }
  nlohmann::json params = parsed.value("params", nlohmann::json::object());
  return Send(id->get<int>(), method->get<std::string>(), std::move(params));
}

int ExtensionPopupBrowser::ExecuteDevToolsMethod(int message_id, const CefString& method,
                                                 CefRefPtr<CefDictionaryValue> params) {
  if (closed_ || method.empty()) return 0;
  nlohmann::json body = nlohmann::json::object();
  if (params) {
    std::optional<nlohmann::json> json = cef::JsonFromDictionary(params);
    // Parameters that cannot be converted fail here, before an id is taken.
    if (!json) return 0;
    body = std::move(*json);
  }
  // Id 0 takes the next id above every id this browser has seen.
  if (message_id == 0) message_id = next_message_id_;
  return Send(message_id, method.ToString(), std::move(body)) ? message_id : 0;
}

bool ExtensionPopupBrowser::Send(int message_id, const std::string& method, nlohmann::json params) {
  // Replies are matched by id alone, so an id still waiting cannot be used again until its answer
  // is in.
  if (!backend_->running() || waiting_.count(message_id)) return false;
  // With the next id at 3, sending id 7 moves it to 8; sending id 2 afterwards leaves it at 8.
  next_message_id_ = std::max(next_message_id_, message_id + 1);
  waiting_.insert(message_id);
  // The reply holds a reference, so this object outlives the command even if its other owners let
  // go.
  CefRefPtr<ExtensionPopupBrowser> self(this);
  backend_->Call(session_id_, method, std::move(params),
                 [self, message_id](const nlohmann::json& result, const nlohmann::json* error) {
                   // Answered already when the popup closed first.
                   if (!self->waiting_.erase(message_id)) return;
                   self->Deliver(message_id, !error, error ? *error : result);
                 });
  return true;
}

void ExtensionPopupBrowser::Deliver(int message_id, bool success, const nlohmann::json& result) {
  // Invalid UTF-8 in the result is replaced; the default handler would throw.
  std::string text = result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Iterating over a copy lets an observer add or remove observers during its callback; one
  // removed meanwhile still gets this result.
  auto observers = observers_;
  for (const auto& observer : observers) {
    observer->OnDevToolsMethodResult(this, message_id, success, text.data(), text.size());
  }
}

CefRefPtr<CefRegistration> ExtensionPopupBrowser::AddDevToolsMessageObserver(
    CefRefPtr<CefDevToolsMessageObserver> observer) {
  if (!observer || closed_) return nullptr;
  observers_.push_back(observer);
  return new cef::ObserverRegistration<ExtensionPopupBrowser>(this, observer.get());
}

// Matches by pointer, so an observer added twice loses both entries at once.
void ExtensionPopupBrowser::RemoveObserver(CefDevToolsMessageObserver* observer) {
  observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                  [observer](const auto& item) { return item.get() == observer; }),
                   observers_.end());
}

void ExtensionPopupBrowser::RunFileDialog(cef_file_dialog_mode_t, const CefString&,
                                          const CefString&, const std::vector<CefString>&,
                                          CefRefPtr<CefRunFileDialogCallback> callback) {
  // The popup has no dialogs of its own: the dialog is dismissed without a choice.
  if (!callback) return;
  backend_->host()->PostToUI([callback] { callback->OnFileDialogDismissed({}); }, 0);
}

}  // namespace cef::chromium
