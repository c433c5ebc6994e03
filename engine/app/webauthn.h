// WebAuthn requests for the owner: a page's navigator.credentials.create() or get() with
// "publicKey" options is parked under a fresh request id and announced as
// "webauthn.request"; the owner's "webauthn.respond" settles it. An answer with an
// "errorName" rejects the page's call with that DOMException; any other answer lets the
// call go on to the tab's virtual authenticator (Chromium's WebAuthn domain), which makes
// or uses a real credential for the page. A call the page aborts, or whose document goes,
// is withdrawn with "webauthn.cancel".
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// At most this many requests wait for the owner at once; later ones go to Chromium as
// they are.
constexpr size_t kMaxWebAuthnRequests = 64;
// The longest answer the owner may give, in UTF-16 code units.
constexpr size_t kMaxWebAuthnResponse = 1048576;

// "webauthn.respond" {"request", "response", "errorName", "errorMessage"} -> {}.
void WebAuthnRespond(const Json& params, const std::string& id);

// Installs the wrapper in the tab's current document and every later one.
void InstallWebAuthn(Tab& tab);
// The wrapper described a call (or its abort) from context `contextId`.
void OnWebAuthnCall(Tab& tab, const Json& message, int contextId);
// The tab's documents went (a main-frame load, a new agent, the tab's close): its parked
// requests are withdrawn.
void CancelWebAuthnRequests(Tab& tab);
// The tab's DevTools agent went, and its virtual authenticator with it.
void ForgetAuthenticator(Tab& tab);

}  // namespace nc
