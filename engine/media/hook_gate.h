// The checks every media hook request makes of its tab before it acts on the page.
#pragma once

#include "engine/base/values.h"
#include "engine/tabs/profiles.h"
#include "engine/tabs/tab.h"

namespace nc {

// A tab whose page the owner may drive: it has a browser, is open, is not one of the
// engine's own and was adopted.
inline bool Hookable(const Tab& tab) {
  return tab.browser && !tab.lifecycle.closing && !tab.internal && tab.creation.clientCreated;
}

// A request that names a profile acts only on a page of that profile.
inline bool ProfileMatches(const Tab& tab, const Json& params) {
  return !params.contains("profile") || S(params, "profile") == tab.profile;
}

inline bool IsPrivateProfile(const Tab& tab) {
  auto profile = profiles.find(tab.profile);
  return profile != profiles.end() && profile->second.isPrivate;
}

}  // namespace nc
