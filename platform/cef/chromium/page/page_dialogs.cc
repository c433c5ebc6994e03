// A page's JavaScript dialogs: Page.javascriptDialogOpening becomes the client's
// OnJSDialog or OnBeforeUnloadDialog, and the callback's answer goes back as
// Page.handleJavaScriptDialog. A dialog stops the page's script until it is answered, so
// every path ends in exactly one answer: the client's, the default one, or the cancel
// that a callback released unanswered sends.
#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/page/page.h"

namespace cef::chromium {
namespace {

class DialogCallback : public CefJSDialogCallback {
 public:
  DialogCallback(ChromiumBackend* backend, std::string session, std::shared_ptr<bool> waiting)
      : backend_(backend), session_(std::move(session)), waiting_(std::move(waiting)) {}
  ~DialogCallback() override { Continue(false, CefString()); }

  void Continue(bool success, const CefString& user_input) override {
    if (!*waiting_) return;
    *waiting_ = false;
    nlohmann::json params = {{"accept", success}};
    if (!user_input.empty()) params["promptText"] = user_input.ToString();
    backend_->Call(session_, "Page.handleJavaScriptDialog", std::move(params));
  }

 private:
  ChromiumBackend* backend_;
  std::string session_;
  std::shared_ptr<bool> waiting_;  // shared with the page, which clears it on a reset
  NUV_CEF_REFCOUNTING(DialogCallback);
};

cef_jsdialog_type_t DialogType(const std::string& type) {
  if (type == "alert") return JSDIALOGTYPE_ALERT;
  if (type == "confirm") return JSDIALOGTYPE_CONFIRM;
  return JSDIALOGTYPE_PROMPT;
}

}  // namespace

CefRefPtr<CefJSDialogHandler> Page::JSDialogHandler() {
  return announced_ && client_ ? client_->GetJSDialogHandler() : nullptr;
}

void Page::OnDialogOpening(const nlohmann::json& params) {
  dialog_waiting_ = std::make_shared<bool>(true);
  CefRefPtr<CefJSDialogCallback> callback(
      new DialogCallback(backend_, layer_session_, dialog_waiting_));
  CefRefPtr<CefJSDialogHandler> handler = JSDialogHandler();
  std::string type = StringAt(params, "type");
  std::string message = StringAt(params, "message");
  if (type == "beforeunload") {
    if (!handler || !handler->OnBeforeUnloadDialog(this, message, false, callback)) {
      callback->Continue(true, CefString());
    }
    return;
  }
  bool suppress = false;
  if (handler && handler->OnJSDialog(this, StringAt(params, "url"), DialogType(type), message,
                                     StringAt(params, "defaultPrompt"), callback, suppress)) {
    return;
  }
  callback->Continue(!suppress && type == "alert", CefString());
}

void Page::OnDialogClosed() {
  std::shared_ptr<bool> waiting = std::move(dialog_waiting_);
  if (!waiting || !*waiting) return;
  // Closed by something other than its callback (a navigation, the page's end).
  *waiting = false;
  CefRefPtr<CefJSDialogHandler> handler = JSDialogHandler();
  if (handler) handler->OnResetDialogState(this);
}

}  // namespace cef::chromium
