/*
 * Answers two requests from the owner: one gives out the token that stands for a page in the
 * owner's accessibility tree, the other moves the page's native window. The token request makes
 * two calls to the page in turn, enabling accessibility and then fetching the tree, and replies
 * with the token only when that tree has nodes. The early exits reply with an error.
 */
#include "engine/accessibility/accessibility_requests.h"

#include <unistd.h>

#include <cmath>

#include "engine/accessibility/tab_accessibility.h"
#include "engine/cdp/cdp.h"
#include "engine/hosting/tab_hosting.h"
#include "engine/owner/reply.h"
#include "engine/tabs/tab_registry.h"
#include "platform/appkit/window.h"
#include "platform/base/base64.h"

namespace nc {
void AccessibilityRequest(Tab& tab, const Json& params, const std::string& id) {
  if (!tab.browser) return ReplyError(id, "Page not ready");
  TabAccessibility& accessibility = AccessibilityOf(tab);
  // The element is made once and keeps its token, so the owner's tree keeps its node.
  if (accessibility.token.empty()) {
    // For process 42 and tab key "a" this encodes "nuv-page:42:a"; the process id keeps engines
    // running side by side apart.
    accessibility.token =
        base::Base64Encode("nuv-page:" + std::to_string(getpid()) + ":" + tab.key);
  }
  // A missing or undecodable parent becomes empty and leaves the earlier one in place.
  std::string parent = base::Base64Decode(S(params, "parent")).value_or("");
  if (!parent.empty()) accessibility.parentToken = parent;
  // The callbacks hold the key, not the tab, which may be gone when the page answers; each looks
  // it up again.
  std::string tabKey = tab.key;
  // Accessibility is on once the page answers with its tree.
  CDP(tab, "Accessibility.enable", Json::object(),
      [tabKey, id](const std::optional<Json>&, const std::optional<std::string>& error) {
        if (error) return ReplyError(id, *error);
        Tab* found = FindLiveTab(tabKey);
        if (!found) {
          return ReplyError(id, "Page not ready");
        }
        CDP(*found, "Accessibility.getFullAXTree", {{"depth", 1}},
            [tabKey, id](const std::optional<Json>& result,
                         const std::optional<std::string>& error) {
              if (error) return ReplyError(id, *error);
              Tab* found = FindTab(tabKey);
              bool hasTree = result && result->contains("nodes") && (*result)["nodes"].is_array() &&
                             !(*result)["nodes"].empty();
              if (!found || !hasTree) return ReplyError(id, "No accessibility token");
              Reply(id, {{"token", AccessibilityOf(*found).token},
                         {"pid", static_cast<int64_t>(getpid())}});
            });
      });
}

void AccessibilityPlace(Tab& tab, const Json& params, const std::string& id) {
  double x = N(params, "x");
  double y = N(params, "y");
  TabHosting& hosting = HostingOf(tab);
  if (!hosting.nativeWindow || !std::isfinite(x) || !std::isfinite(y)) {
    return ReplyError(id, "No window to place");
  }
  hosting.nativeWindow->setFrameOrigin(NSPoint{x, y});
  Reply(id, Json::object());
}

}  // namespace nc
