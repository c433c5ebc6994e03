// Sign-in challenges of a page's requests. The layer's one Fetch.enable asks for them
// (handleAuthRequests); each Fetch.authRequired goes to the browser's request handler on
// the IO thread, and the handler's answer becomes Fetch.continueWithAuth: the credentials
// it gives, a cancelled sign-in, or, when it does not take the challenge, the browser's
// own default (no credentials in a headless browser).
#include <atomic>
#include <cstdlib>

#include "platform/cef/cef_request_handler.h"
#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/page/page.h"
#include "platform/cef/chromium/request_interception.h"

namespace cef::chromium {
namespace {

class AuthAnswer : public CefAuthCallback {
 public:
  AuthAnswer(ChromiumBackend* backend, std::string session_id, std::string fetch_id)
      : backend_(backend), session_id_(std::move(session_id)), fetch_id_(std::move(fetch_id)) {}
  // A handler that kept the callback and dropped it: the request must not wait forever.
  ~AuthAnswer() override { Cancel(); }

  void Continue(const CefString& username, const CefString& password) override {
    Send({{"response", "ProvideCredentials"},
          {"username", username.ToString()},
          {"password", password.ToString()}});
  }
  void Cancel() override { Send({{"response", "CancelAuth"}}); }
  void Default() { Send({{"response", "Default"}}); }

 private:
  // The answer goes out from the main thread, where the backend's protocol state lives.
  void Send(nlohmann::json response) {
    if (answered_.exchange(true)) return;
    ChromiumBackend* backend = backend_;
    nlohmann::json params = {{"requestId", fetch_id_}, {"authChallengeResponse", response}};
    std::string session = session_id_;
    backend->host()->PostToUI(
        [backend, session, params] {
          if (backend->running()) backend->Call(session, "Fetch.continueWithAuth", params);
        },
        0);
  }

  ChromiumBackend* backend_;
  std::string session_id_;
  std::string fetch_id_;
  std::atomic<bool> answered_{false};
  NUV_CEF_REFCOUNTING(AuthAnswer);
};

// Host and port of an origin "scheme://host[:port]"; the scheme's port when it has none.
void HostAndPort(const std::string& origin, std::string& host, int& port) {
  size_t start = origin.find("://");
  std::string scheme = start == std::string::npos ? "" : origin.substr(0, start);
  std::string rest = start == std::string::npos ? origin : origin.substr(start + 3);
  rest = rest.substr(0, rest.find('/'));
  size_t colon = rest.rfind(':');
  bool bracketed = !rest.empty() && rest.back() == ']';  // an IPv6 address without a port
  port = scheme == "https" ? 443 : 80;
  if (colon != std::string::npos && !bracketed) {
    port = std::atoi(rest.c_str() + colon + 1);
    rest = rest.substr(0, colon);
  }
  host = rest;
}

}  // namespace

void RequestInterception::OnAuthRequired(Page& page, const Session& session,
                                         const nlohmann::json& params) {
  CefRefPtr<AuthAnswer> answer(new AuthAnswer(backend_, session.id, StringAt(params, "requestId")));
  const nlohmann::json& challenge = params.value("authChallenge", nlohmann::json::object());
  CefRefPtr<CefRequestHandler> handler = page.RequestHandlerOfClient();
  if (!handler || page.closed() || !challenge.is_object()) {
    answer->Default();
    return;
  }
  std::string origin = StringAt(challenge, "origin");
  std::string host;
  int port = 0;
  HostAndPort(origin, host, port);
  bool is_proxy = StringAt(challenge, "source") == "Proxy";
  std::string realm = StringAt(challenge, "realm");
  std::string scheme = StringAt(challenge, "scheme");
  CefRefPtr<CefBrowser> browser(&page);
  // The handler runs on the IO thread, as CEF's does.
  backend_->host()->PostToIO([=] {
    if (!handler->GetAuthCredentials(browser, origin, is_proxy, host, port, realm, scheme, answer))
      answer->Default();
  });
}

}  // namespace cef::chromium
