// "site.cookies.clear": removes every cookie of one registrable site (its own domain, its
// subdomains, and cookies partitioned under it as the top-level site) and reports how
// many went and how many are left.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// The cookies of `site` (lower case) among the "cookies" of a DevTools cookie result.
Json CookiesOfSite(const Json& result, const std::string& site);

void SiteCookiesClear(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
