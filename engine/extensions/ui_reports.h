// What extensions ask of the owner's interface that needs no extension record: the
// identity flow's redirect (a failed load of "https://<extension id>.chromiumapp.org/..."
// is the flow's answer, not a load error), the consent capability, and the embedded tab
// operations, which this engine refuses.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// Chromium's fixed domain for extension identity-flow redirects.
constexpr const char* kIdentityRedirectDomain = ".chromiumapp.org";

// True for an https URL without user or password, on port 443 or none, whose host is
// exactly "<extension id>" followed by the redirect domain.
bool ExtensionOAuthRedirect(const std::string& url);

// Reports a failed main-frame load of an identity redirect as "page.oauthRedirect";
// false for any other URL.
bool ReportOAuthRedirect(Tab& tab, const std::string& url);

void ExtensionConsentCapabilities(const Json& params, const std::string& id);
// "extension.tabs.snapshot" and "extension.tabs.reply".
void ExtensionTabOperationRequest(const Json& params, const std::string& id);

}  // namespace nc
