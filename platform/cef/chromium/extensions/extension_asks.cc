/*
 * Carries an extension worker's asks to the application's handler and the answers back to the
 * worker. OnExtensionAskReport records an ask in extension_asks_ under a request name,
 * RaiseExtensionAsk gives the handler an AskAnswer, and AnswerExtensionAsk passes the result to
 * the worker's control object. An entry in extension_asks_ means the ask is still open. Answering
 * and withdrawing both remove it, so the first one counts and a later one finds nothing. The entry
 * must therefore exist before the ask is raised.
 */
#include "platform/cef/chromium/extensions/extension_asks.h"

#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/extensions/extension_asks_watch.js.h"
#include "platform/cef/chromium/extensions/extension_worker_watch.h"
#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/page/page.h"

namespace cef::chromium {

std::string ExtensionAsksWatchSource() {
  // `asks` answers one ask: the layer calls it through the wrapper's control object.
  return kExtensionAsksWatchJs;
}

namespace {

// The answer to one ask: sent to the worker once, through the backend while it lives.
// An ask the application lets go of unanswered is refused, so the extension does not
// wait for good (a withdrawn ask is no longer open, and hears nothing).
class AskAnswer : public CefExtensionConsentCallback, public CefExtensionDesktopMediaCallback {
 public:
  // The shared cell holds a plain pointer, so an answer the application keeps does not keep the
  // backend alive; Send does nothing once the cell is null.
  AskAnswer(std::shared_ptr<ChromiumBackend*> backend, std::string request, bool consent)
      : backend_(std::move(backend)), request_(std::move(request)), consent_(consent) {}
  ~AskAnswer() override {
    if (!answered_) Send(consent_ ? Refusal() : Cancellation());
  }
  void Respond(bool allow) override { Send({{"accept", allow}}); }
  void Choose(const CefString& source, bool audio) override {
    Send({{"streamId", source.ToString()}, {"audio", audio}});
  }

 private:
  static nlohmann::json Refusal() { return {{"accept", false}}; }
  static nlohmann::json Cancellation() { return {{"streamId", ""}, {"audio", false}}; }
  void Send(const nlohmann::json& answer) {
    if (answered_) return;
    // Set before the call goes out, so a second Respond or Choose, and the destructor later on,
    // send nothing more.
    answered_ = true;
    if (*backend_) (*backend_)->AnswerExtensionAsk(request_, answer);
  }
  std::shared_ptr<ChromiumBackend*> backend_;
  std::string request_;
  // Only picks the shape of the answer sent when the object goes unanswered: "accept" for a
  // consent, an empty "streamId" for a pick.
  bool consent_;
  bool answered_ = false;

  NUV_CEF_REFCOUNTING(AskAnswer);
};

}  // namespace

// True means the report was an ask report and is used up, even if it was malformed; false leaves
// other operations to the caller.
bool ChromiumBackend::OnExtensionAskReport(const std::string& session_id,
                                           const std::string& extension_id,
                                           const nlohmann::json& payload) {
  std::string op = StringAt(payload, "op");
  if (op == "tabRequest") {
    OnExtensionTabRequest(extension_id, payload);
    return true;
  }
  if (op != "consent" && op != "desktopMedia" && op != "askWithdrawn") return false;
  auto number = payload.find("number");
  // Without a whole number no answer could be matched to the worker's call, so the report is
  // dropped.
  if (number == payload.end() || !number->is_number_integer()) return true;
  if (op == "askWithdrawn") {
    for (auto it = extension_asks_.begin(); it != extension_asks_.end(); ++it) {
      // The number is compared together with the session, since two workers may use the same one.
      // Withdrawing erases the entry and invalidates the iterator, so the loop has to end right
      // after it.
      if (it->second.session_id == session_id && it->second.number == number->get<int>()) {
        WithdrawExtensionAsk(it);
        break;
      }
    }
    return true;
  }
  std::string request = "extension-ask-" + std::to_string(++next_extension_ask_);
  // Recorded before anything is raised: RaiseExtensionAsk takes a missing entry for a withdrawn
  // ask and would return without asking.
  extension_asks_[request] = {session_id, number->get<int>(), op == "consent"};
  CefRefPtr<CefDictionaryValue> details = CefDictionaryValue::Create();
  details->SetString("request", request);
  details->SetString("extensionId", extension_id);
  details->SetString("profilePath", root_cache_path_);
  // An extension's worker runs in its profile's own (not off-the-record) context.
  details->SetBool("offTheRecord", false);
  if (op == "consent") {
    details->SetString("kind", StringAt(payload, "kind"));
    return RaiseExtensionAsk(request, details, nullptr), true;
  }
  CefRefPtr<CefListValue> sources = CefListValue::Create();
  for (const auto& kind : payload.value("sources", nlohmann::json::array())) {
    // Writing at the current size appends, so skipped values that are not strings leave no gaps in
    // the list.
    if (kind.is_string()) sources->SetString(sources->GetSize(), kind.get<std::string>());
  }
  details->SetList("sources", sources);
  int tab_id = payload.value("tabId", -1);
  if (tab_id < 0) return RaiseExtensionAsk(request, details, nullptr), true;
  // The tab the pick is for, when it is one of the engine's pages.
  extension_hooks_.WithTabIdentityHelper([this, request, details,
                                          tab_id](const std::string& error) {
    // A failed lookup costs only the page: the ask is still raised, without one, so the extension
    // gets its answer.
    if (!error.empty()) return RaiseExtensionAsk(request, details, nullptr);
    nlohmann::json params = {{"expression", TabTargetsExpression(tab_id, -1)},
                             {"awaitPromise", true},
                             {"returnByValue", true}};
    Call(extension_hooks_.TabIdentitySession(), "Runtime.evaluate", params,
         [this, request, details](const nlohmann::json& result, const nlohmann::json* failure) {
           nlohmann::json targets = result.value("/result/value"_json_pointer, nlohmann::json());
           auto page = failure ? targets_.pages_by_target().end()
                               : targets_.pages_by_target().find(StringAt(targets, "target"));
           // A page that is closed or not yet announced is treated like an unknown one, and the
           // handler gets null in its place.
           bool known = page != targets_.pages_by_target().end() && !page->second->closed() &&
                        page->second->announced();
           RaiseExtensionAsk(request, details, known ? page->second : nullptr);
         });
  });
  return true;
}

void ChromiumBackend::RaiseExtensionAsk(const std::string& request,
                                        CefRefPtr<CefDictionaryValue> details,
                                        CefRefPtr<Page> page) {
  auto ask = extension_asks_.find(request);
  if (ask == extension_asks_.end()) return;  // withdrawn meanwhile
  CefRefPtr<CefBrowserProcessHandler> handler =
      application_ ? application_->GetBrowserProcessHandler() : nullptr;
  if (!ask_backend_.backend) ask_backend_.backend = std::make_shared<ChromiumBackend*>(this);
  // Made before the handler check on purpose: on the early return its destructor sends the
  // refusal, or an empty stream id for a pick.
  CefRefPtr<AskAnswer> answer = new AskAnswer(ask_backend_.backend, request, ask->second.consent);
  if (!handler) return;  // nobody to ask: refused as the answer goes
  // The handler may answer inside the call, which erases the entry, so `ask` must not be used
  // after either call.
  if (ask->second.consent) {
    handler->OnExtensionConsent(page, details, answer);
  } else {
    handler->OnExtensionDesktopMedia(page, details, answer);
  }
}

void ChromiumBackend::AnswerExtensionAsk(const std::string& request, const nlohmann::json& answer) {
  auto ask = extension_asks_.find(request);
  if (ask == extension_asks_.end()) return;  // answered or withdrawn already
  std::string session_id = ask->second.session_id;
  int number = ask->second.number;
  // The session and number are copied first because erasing invalidates `ask`. A worker without a
  // control object gets no call, but its ask is closed all the same.
  extension_asks_.erase(ask);
  std::string control = extension_hooks_.WorkerControl(session_id);
  if (control.empty()) return;
  // The control object becomes `this`: accepting ask 3 runs this.asks(3, {"accept": true}) in the
  // worker.
  Call(session_id, "Runtime.callFunctionOn",
       {{"functionDeclaration", "function (number, answer) { return this.asks(number, answer); }"},
        {"objectId", control},
        {"arguments", {{{"value", number}}, {{"value", answer}}}}});
}

void ChromiumBackend::WithdrawExtensionAsk(std::map<std::string, ExtensionAsk>::iterator ask) {
  std::string request = ask->first;
  bool consent = ask->second.consent;
  // Erased before the handler hears of it, so an answer the application then gives or drops finds
  // no entry and never reaches the worker.
  extension_asks_.erase(ask);
  CefRefPtr<CefBrowserProcessHandler> handler =
      application_ ? application_->GetBrowserProcessHandler() : nullptr;
  if (!handler) return;
  if (consent) {
    handler->OnExtensionConsentWithdrawn(request);
  } else {
    handler->OnExtensionDesktopMediaWithdrawn(request);
  }
}

void ChromiumBackend::WithdrawWorkerAsks(const std::string& session_id) {
  for (auto it = extension_asks_.begin(); it != extension_asks_.end();) {
    // Taken before the withdrawal, which erases the current entry; erasing from a map leaves
    // iterators to other entries valid.
    auto next = std::next(it);
    if (it->second.session_id == session_id) WithdrawExtensionAsk(it);
    it = next;
  }
}

}  // namespace cef::chromium
