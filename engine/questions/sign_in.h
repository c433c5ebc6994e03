// HTTP sign-in: a server's or proxy's request for credentials becomes an "auth" owner
// question, and the owner's answer signs in or cancels. The engine counts, per tab and
// server (host, port, realm, scheme), how often the owner gave credentials, and reports
// that count with the next prompt as "failures": a second prompt for the same server
// means the credentials were refused. The counts belong to the tab's document.
#pragma once

#include <string>

#include "platform/cef/cef_request_handler.h"

namespace nc {

// The client's sign-in callback, registered with the browser client at start-up.
class SignIn : public CefRequestHandler {
 public:
  // On CEF's IO thread; the question is asked from the main thread.
  bool GetAuthCredentials(CefRefPtr<CefBrowser> browser, const CefString& originUrl, bool isProxy,
                          const CefString& host, int port, const CefString& realm,
                          const CefString& scheme, CefRefPtr<CefAuthCallback> callback) override;

 private:
  NUV_CEF_REFCOUNTING(SignIn);
};

// The main-thread step of GetAuthCredentials.
void AskAuthentication(CefRefPtr<CefBrowser> browser, const std::string& originUrl, bool isProxy,
                       const std::string& host, int port, const std::string& realm,
                       const std::string& scheme, CefRefPtr<CefAuthCallback> callback);

// Forgets the sign-in counts of a tab (a new document, or the tab closed).
void ForgetSignInFailures(const std::string& tabKey);

}  // namespace nc
