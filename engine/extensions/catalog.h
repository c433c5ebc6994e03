// The extension catalog of a profile: the enabled extensions that the profile's control
// tab lists through chrome.developerPrivate, with their manifests, granted hosts and
// default-locale messages, and where each lies on disk. "ext.bridge.catalog" replaces a
// profile's catalog whole; an extension is enabled for the bridge exactly while it is in it.
#pragma once

#include <map>
#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

struct ProfileCatalog {
  std::map<std::string, Json> entries;       // extension id -> catalog entry
  std::map<std::string, std::string> roots;  // extension id -> its folder
};

// The catalog entry of an extension enabled in the profile, or null.
const Json* CatalogEntry(const std::string& profile, const std::string& extension);
// The folder of an extension enabled in the profile, or "".
std::string CatalogRoot(const std::string& profile, const std::string& extension);

// Builds a catalog from the rows of getExtensionsInfo. `profileFolder` locates installed
// (packed) extensions; rows of disabled extensions, and in a private profile those
// without incognito access, are left out.
ProfileCatalog BuildCatalog(const Json& rows, const std::string& profileFolder, bool isPrivate);

// "ext.bridge.catalog" on a checked control tab.
void BridgeCatalog(Tab& controlTab, const std::string& id);

}  // namespace nc
