/*
 * Has Chromium clear all storage types of the given origin with one DevTools command, then passes
 * on the command's error or an empty result; an empty origin is refused before anything is sent.
 */
#include "engine/site_data/origin_data.h"

#include "engine/cdp/devtools_ready.h"
#include "engine/owner/reply.h"
#include "engine/site_data/site_data_deadline.h"
#include "engine/tabs/tab.h"

namespace nc {

void SiteOriginClear(Tab& tab, const Json& params, const std::string& id) {
  std::string origin = S(params, "origin");
  if (origin.empty()) {
    ReplyError(id, "origin required");
    return;
  }
  DRMCDP(
      tab.key, "Storage.clearDataForOrigin", {{"origin", origin}, {"storageTypes", "all"}},
      [id](const std::optional<Json>&, const std::optional<std::string>& error) {
        Reply(id, Json::object(), error);
      },
      SiteDataDeadline());
}

}  // namespace nc
