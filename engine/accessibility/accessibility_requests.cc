#include "engine/accessibility/accessibility_requests.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cmath>

#include "engine/accessibility/tab_accessibility.h"
#include "engine/devtools/cdp.h"
#include "engine/hosting/tab_hosting.h"
#include "engine/owner/reply.h"
#include "platform/appkit/window.h"

namespace nc {
namespace {

std::string Base64Encode(const std::string& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<int>(bytes.size()));
  text.resize(length < 0 ? 0 : length);
  return text;
}

// The bytes of standard base64 `text`; empty when it does not decode.
std::string Base64Decode(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0) return "";
  std::string bytes(3 * (text.size() / 4), '\0');
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                               reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
  if (length < 0) return "";
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t padding = text.size() - text.find_last_not_of('=') - 1;
  bytes.resize(static_cast<size_t>(length) - std::min<size_t>(padding, 2));
  return bytes;
}

}  // namespace

void AccessibilityRequest(Tab& tab, const Json& params, const std::string& id) {
  if (!tab.browser) return ReplyError(id, "Page not ready");
  TabAccessibility& accessibility = AccessibilityOf(tab);
  // The element is made once and keeps its token, so the owner's tree keeps its node.
  if (accessibility.token.empty()) {
    accessibility.token = Base64Encode("nuv-page:" + std::to_string(getpid()) + ":" + tab.key);
  }
  std::string parent = Base64Decode(S(params, "parent"));
  if (!parent.empty()) accessibility.parentToken = parent;
  std::string tabKey = tab.key;
  // Accessibility is on once the page answers with its tree.
  CDP(tab, "Accessibility.enable", Json::object(),
      [tabKey, id](const std::optional<Json>&, const std::optional<std::string>& error) {
        if (error) return ReplyError(id, *error);
        auto found = tabs.find(tabKey);
        if (found == tabs.end() || found->second.lifecycle.closing) {
          return ReplyError(id, "Page not ready");
        }
        CDP(found->second, "Accessibility.getFullAXTree", {{"depth", 1}},
            [tabKey, id](const std::optional<Json>& result,
                         const std::optional<std::string>& error) {
              if (error) return ReplyError(id, *error);
              auto found = tabs.find(tabKey);
              bool hasTree = result && result->contains("nodes") && (*result)["nodes"].is_array() &&
                             !(*result)["nodes"].empty();
              if (found == tabs.end() || !hasTree) return ReplyError(id, "No accessibility token");
              Reply(id, {{"token", AccessibilityOf(found->second).token},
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
