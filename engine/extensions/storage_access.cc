/*
 * Tells, for each of four storage areas of an extension, whether its access level in the profile's
 * preferences is 2. ExtensionStorageAccess gets the cache path from the control tab's request
 * context, and the file is read anew on each call. A missing browser, path, file or extension
 * entry gives nothing.
 */
#include "engine/extensions/storage_access.h"

#include <fstream>
#include <sstream>

#include "engine/tabs/tab.h"
#include "platform/base/json_depth.h"

namespace nc {
namespace {

// The profile's preference file: directly in the cache path (a profile of its own) or in
// its "Default" folder (the browser's first profile).
Json ReadPreferences(const std::string& cachePath) {
  // The first file that parses to an object wins; one that cannot be opened or parsed falls
  // through to the next.
  for (const char* name : {"/Preferences", "/Default/Preferences"}) {
    std::ifstream file(cachePath + name);
    if (!file) continue;
    std::stringstream text;
    text << file.rdbuf();
    Json parsed = base::ParseOutsideJSON(text.str(), "profile preferences");
    if (parsed.is_object()) return parsed;
  }
  return Json();
}

}  // namespace

std::optional<Json> StorageAccessFromPreferences(const Json& preferences,
                                                 const std::string& extension) {
  if (!preferences.is_object()) return std::nullopt;
  const Json* settings = nullptr;
  auto extensions = preferences.find("extensions");
  if (extensions != preferences.end() && extensions->is_object()) {
    auto found = extensions->find("settings");
    if (found != extensions->end()) settings = &*found;
  }
  if (!settings || !settings->is_object()) return std::nullopt;
  auto entry = settings->find(extension);
  if (entry == settings->end() || !entry->is_object()) return std::nullopt;
  Json access = Json::object();
  for (const char* area : {"local", "sync", "managed", "session"}) {
    auto level = entry->find(std::string("storage_") + area + "_access_level");
    // Used when the preferences hold no integer for the area: an entry with no levels gives true
    // for local, sync and managed, and false for session.
    int value = std::string(area) == "session" ? 1 : 2;
    if (level != entry->end() && level->is_number_integer()) value = level->get<int>();
    access[area] = value == 2;
  }
  return access;
}

std::optional<Json> ExtensionStorageAccess(Tab& controlTab, const std::string& extension) {
  if (!controlTab.browser) return std::nullopt;
  CefRefPtr<CefRequestContext> context = controlTab.browser->GetHost()->GetRequestContext();
  if (!context) return std::nullopt;
  std::string cachePath = context->GetCachePath().ToString();
  // Without this check an empty path would make ReadPreferences look for "/Preferences" at the
  // root of the file system.
  if (cachePath.empty()) return std::nullopt;
  return StorageAccessFromPreferences(ReadPreferences(cachePath), extension);
}

}  // namespace nc
