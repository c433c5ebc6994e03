// Profiles: one browsing context each (a request context with its own storage, cookies
// and preferences). The owner opens them by id with "profile.open" before it creates tabs
// in them. A persistent profile lives in "space-<id>" under the data root; a private one
// lives in memory, on its own or as the off-the-record side of a persistent parent.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/base/values.h"
#include "platform/cef/cef_request_context.h"

namespace nc {

struct Profile {
  CefRefPtr<CefRequestContext> context;
  bool isPrivate = false;
  bool ready = false;                // the context reported itself initialised
  std::vector<std::string> waiting;  // "profile.open" ids that wait for ready
  std::string parent;                // persistent profile whose private side this is
};

// Profile id to profile.
extern std::map<std::string, Profile> profiles;

// 1 to 100 ASCII letters, digits, "_" and "-".
bool ValidProfileId(const std::string& id);

// {"profile", "private", "parent"} of an open profile.
Json ProfileReply(const Profile& profile, const std::string& id);

// The profile whose request context `context` is, or "".
std::string ProfileOfContext(CefRefPtr<CefRequestContext> context);

// "profile.open" and "profile.close".
void ProfileOpen(const Json& params, const std::string& id);
void ProfileClose(const Json& params, const std::string& id);

}  // namespace nc
