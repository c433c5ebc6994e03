/*
 * Supplies the wrapper script's text and builds the expression that settles one of its calls.
 */
#include "engine/app/webauthn_wrapper.h"

#include "engine/app/webauthn_wrapper.js.h"
#include "engine/base/values.h"

namespace nc {

const char* const kWebAuthnWrapperSource = kWebauthnWrapperJs;

std::string WebAuthnSettleExpression(int64_t call, const std::string& errorName,
                                     const std::string& errorMessage) {
  // JSON() quotes and escapes both texts, so they stay string literals: call 7 without an error
  // gives `window.__nuvWebAuthnSettle(7, "", "")`.
  return "window.__nuvWebAuthnSettle(" + std::to_string(call) + ", " + JSON(errorName) + ", " +
         JSON(errorMessage) + ")";
}

}  // namespace nc
