// The WebAuthn wrapper: a script in the page's own world of every document, installed
// before any page script. navigator.credentials.create() and get() with "publicKey"
// options wait for the engine's word before they go on: the call is described to the
// engine through a binding, and the engine settles it through __nuvWebAuthnSettle, either
// letting Chromium's own call run (the tab's authenticator answers it) or rejecting it
// with the DOMException the owner named.
//
// The wrapper must live in the page's world to wrap the page's API, so the page can call
// the binding and the settle function itself; neither gives it more than calling
// navigator.credentials would, and the engine takes the call's origin from the context
// that called, never from the message.
#pragma once

#include <string>

namespace nc {

constexpr const char* kWebAuthnBinding = "__nuvWebAuthn";

// The wrapper's source; running it twice in one document installs it once.
extern const char* const kWebAuthnWrapperSource;

// The expression that settles the document's call `call`: with an empty `errorName` the
// call goes on to Chromium, else it is rejected with (errorMessage, errorName).
std::string WebAuthnSettleExpression(int64_t call, const std::string& errorName,
                                     const std::string& errorMessage);

}  // namespace nc
