/*
 * Refuses URLs that need a persistent profile when the profile is private.
 */
#include "engine/tabs/private_pages.h"

#include "engine/tabs/profiles.h"
#include "platform/cef/persistent_profile_pages.h"

namespace nc {

std::string PrivatePageRefusal(const std::string& profileId, const std::string& url) {
  auto profile = profiles.find(profileId);
  // An unknown profile gets no refusal here; only a known private one goes on to the URL check.
  if (profile == profiles.end() || !profile->second.isPrivate) return "";
  if (!cef::NeedsPersistentProfile(url)) return "";
  return "chrome://" + cef::ChromePageHost(url) + " is unavailable in private profiles";
}

}  // namespace nc
