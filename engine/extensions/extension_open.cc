#include "engine/extensions/extension_open.h"

#include "engine/extensions/control_tab.h"
#include "engine/owner/reply.h"
#include "engine/tabs/profiles.h"
#include "engine/tabs/tab_requests.h"

namespace nc {

void ExtensionOpen(const Json& params, const std::string& id) {
  auto profile = profiles.find(S(params, "profile"));
  if (profile == profiles.end()) return ReplyError(id, "Unknown profile");
  if (profile->second.isPrivate) {
    return ReplyError(id, "Extension management is unavailable in private profiles");
  }
  // Answered as tab creation answers, once the browser exists.
  Create(profile->first, kControlTabURL, id, /*internal=*/true);
}

}  // namespace nc
