/*
 * Handles extension requests that need no more than a URL check or a fixed answer.
 * ReportOAuthRedirect raises its event only for URLs that ExtensionOAuthRedirect accepts, and its
 * result tells the caller whether the load was such a redirect.
 */
#include "engine/extensions/ui_reports.h"

#include <cstring>

#include "engine/extensions/extension_id.h"
#include "engine/extensions/web_url.h"
#include "engine/owner/reply.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"

namespace nc {

bool ExtensionOAuthRedirect(const std::string& url) {
  std::optional<WebURL> parsed = ParseWebURL(url);
  if (!parsed || parsed->scheme != "https" || parsed->hasUserInfo) return false;
  if (!parsed->port.empty() && parsed->port != "443") return false;
  const std::string& host = parsed->host;  // lower-cased by the parser
  // The domain has 16 characters with its leading dot, so the host must have 32 + 16 = 48. The
  // size is compared first because compare() throws when its start lies beyond the end of the
  // host.
  size_t domain = std::strlen(kIdentityRedirectDomain);
  // Exactly one label before the domain: "<id>.chromiumapp.org", never "x.<id>.…".
  return host.size() == 32 + domain && host.compare(32, domain, kIdentityRedirectDomain) == 0 &&
         ExtensionValidID(std::string_view(host).substr(0, 32));
}

bool ReportOAuthRedirect(Tab& tab, const std::string& url) {
  if (!ExtensionOAuthRedirect(url)) return false;
  Event("page.oauthRedirect", &tab, {{"url", url}});
  return true;
}

void ExtensionConsentCapabilities(const Json&, const std::string& id) {
  Reply(id, {{"nativeConsent", true}});
}

void ExtensionTabOperationRequest(const Json& params, const std::string& id) {
  Tab* tab = FindLiveTab(S(params, "tab"));
  // Both outcomes are errors; the lookup just picks the message.
  bool open = tab && tab->browser;
  ReplyError(id, open ? "Embedded tab operations require the pinned SDK"
                      : "The native tab-operation owner closed");
}

}  // namespace nc
