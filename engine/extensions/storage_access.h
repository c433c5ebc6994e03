// Storage access: which storage areas of an extension its content scripts may use, read
// from the profile's own preferences ("extensions.settings" -> id ->
// "storage_<area>_access_level"; 2 allows). Chromium writes its preference file a few
// seconds after a change, so a change made just now may not be seen yet.
#pragma once

#include <optional>
#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// Area ("local", "sync", "managed", "session") to whether content scripts may use it;
// nothing when the preferences cannot be read or hold no settings for the extension.
std::optional<Json> ExtensionStorageAccess(Tab& controlTab, const std::string& extension);

// The same from a parsed preferences dictionary (for tests).
std::optional<Json> StorageAccessFromPreferences(const Json& preferences,
                                                 const std::string& extension);

}  // namespace nc
