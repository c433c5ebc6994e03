// The owner's cookie requests on a tab's DevTools session: "drm.cookies.get", ".set",
// ".delete" and ".setBatch". Each waits for the tab's DevTools domains first.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

constexpr size_t kMaxCookieURLs = 64;
constexpr size_t kMaxBatchCookies = 128;

void CookiesGet(Tab& tab, const Json& params, const std::string& id);
void CookiesSet(Tab& tab, const Json& params, const std::string& id);
void CookiesDelete(Tab& tab, const Json& params, const std::string& id);
void CookiesSetBatch(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
