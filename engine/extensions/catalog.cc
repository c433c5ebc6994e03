/*
 * Builds and looks up each profile's catalog of usable extensions. BridgeCatalog runs a query in
 * the control tab, BuildCatalog filters the rows and reads manifest and messages from disk, and
 * the result replaces the profile's catalog in the shared state before the reply goes out. Lookups
 * read that stored catalog only, so they find nothing until a first query has succeeded.
 */
#include "engine/extensions/catalog.h"

#include <dirent.h>

#include <climits>
#include <cstdlib>

#include "engine/extensions/extension_files.h"
#include "engine/extensions/extensions_state.h"
#include "engine/scripting/worlds.h"
#include "engine/tabs/profiles.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/base/json_depth.h"

namespace nc {

namespace {

// The callback API is wrapped in a promise so that the evaluation can yield its rows, and
// lastError becomes a rejection. Disabled and terminated extensions are asked for too;
// BuildCatalog drops whatever is not "ENABLED".
constexpr const char* kCatalogQuery =
    "new Promise((resolve, reject) => chrome.developerPrivate.getExtensionsInfo("
    "{includeDisabled: true, includeTerminated: true}, (rows) => chrome.runtime.lastError ? "
    "reject(new Error(chrome.runtime.lastError.message)) : resolve(rows)))";

// Gives the absolute path with links resolved, or "" when the path does not exist or cannot be
// resolved.
std::string Resolved(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// The installed copy of a packed extension: "<folder>/Extensions/<id>/<version>_*",
// the first entry in directory order that stays inside the folder.
std::string InstalledPath(const std::string& profileFolder, const std::string& extension,
                          const std::string& version) {
  // Both sides of the comparison below are resolved; otherwise a link in the profile folder's own
  // path would make every candidate look as if it lay outside.
  std::string resolvedFolder = Resolved(profileFolder);
  if (resolvedFolder.empty()) return "";
  std::string parent = profileFolder + "/Extensions/" + extension;
  DIR* directory = opendir(parent.c_str());
  if (!directory) return "";
  std::string found;
  while (dirent* entry = readdir(directory)) {
    std::string name = entry->d_name;
    // The underscore ends the version: "1.2" matches "1.2_0" but neither "1.2.3_0" nor "1.20_0".
    if (name.rfind(version + "_", 0) != 0) continue;
    std::string resolved = Resolved(parent + "/" + name);
    // The added slash keeps a sibling out: "/p/Default2/x" starts with "/p/Default" but not with
    // "/p/Default/".
    if (resolved.rfind(resolvedFolder + "/", 0) == 0) {
      found = resolved;
      break;
    }
  }
  closedir(directory);
  return found;
}

// A file that cannot be read gives JSON null, so callers test for an object before using the
// result.
Json ParsedFile(const std::string& folder, const std::string& path) {
  std::optional<std::string> text = ExtensionRead(folder, path);
  if (!text) return Json();
  return base::ParseOutsideJSON(*text, "extension file");
}

// Collects the hosts marked as granted. A row without runtime host permissions gives an empty
// array, which allows no URL at all.
Json Grants(const Json& row) {
  Json grants = Json::array();
  const Json& hosts =
      row.value("/permissions/runtimeHostPermissions/hosts"_json_pointer, Json::array());
  if (!hosts.is_array()) return grants;
  for (const Json& host : hosts) {
    if (host.is_object() && host.value("granted", false) == true && host.contains("host")) {
      grants.push_back(host["host"]);
    }
  }
  return grants;
}

}  // namespace

// The pointer leads into the stored catalog and dangles once BridgeCatalog replaces it, so it must
// not be kept across asynchronous steps.
const Json* CatalogEntry(const std::string& profile, const std::string& extension) {
  auto catalog = GetExtensionsState().extensionCatalogs.find(profile);
  if (catalog == GetExtensionsState().extensionCatalogs.end()) return nullptr;
  auto entry = catalog->second.entries.find(extension);
  return entry == catalog->second.entries.end() ? nullptr : &entry->second;
}

std::string CatalogRoot(const std::string& profile, const std::string& extension) {
  auto catalog = GetExtensionsState().extensionCatalogs.find(profile);
  if (catalog == GetExtensionsState().extensionCatalogs.end()) return "";
  auto root = catalog->second.roots.find(extension);
  return root == catalog->second.roots.end() ? "" : root->second;
}

ProfileCatalog BuildCatalog(const Json& rows, const std::string& profileFolder, bool isPrivate) {
  ProfileCatalog catalog;
  if (!rows.is_array()) return catalog;
  for (const Json& row : rows) {
    if (!row.is_object() || S(row, "state") != "ENABLED") continue;
    if (isPrivate && row.value("/incognitoAccess/isActive"_json_pointer, false) != true) continue;
    std::string extension = S(row, "id");
    if (extension.empty()) continue;
    std::string path = S(row, "path");
    // A path in the row wins; the profile folder is searched only when the row has none. An
    // extension with neither is left out.
    if (path.empty() && !profileFolder.empty()) {
      path = InstalledPath(profileFolder, extension, S(row, "version"));
    }
    if (path.empty()) continue;
    Json manifest = ParsedFile(path, "manifest.json");
    // Without a manifest object the extension is dropped, whereas missing or malformed messages
    // below only leave an empty object.
    if (!manifest.is_object()) continue;
    Json messages = Json::object();
    std::string locale = S(manifest, "default_locale");
    if (!locale.empty()) {
      Json parsed = ParsedFile(path, "_locales/" + locale + "/messages.json");
      if (parsed.is_object()) messages = parsed;
    }
    // Entry and root are set together, so both maps hold the same ids; for a repeated id the last
    // row wins. The folder is kept out of the entry because entries are sent to the owner.
    catalog.entries[extension] = {{"id", extension},
                                  {"manifest", manifest},
                                  {"files", Json::object()},
                                  {"grants", Grants(row)},
                                  {"messages", messages}};
    catalog.roots[extension] = path;
  }
  return catalog;
}

void BridgeCatalog(Tab& controlTab, const std::string& id) {
  // The answer arrives later, when the tab may be gone, so the key is kept and the tab looked up
  // again.
  std::string key = controlTab.key;
  Eval(controlTab, kCatalogQuery, 0,
       [key, id](const std::optional<Json>& result, const std::optional<std::string>& error) {
         if (error) return ReplyError(id, *error);
         Tab* found = FindTab(key);
         if (!found) return ReplyError(id, "Extension control tab closed");
         Tab& tab = *found;
         std::string folder;
         // Without a browser or request context the folder stays empty, and rows that carry no
         // path are then skipped.
         if (tab.browser) {
           CefRefPtr<CefRequestContext> context = tab.browser->GetHost()->GetRequestContext();
           if (context) folder = context->GetCachePath().ToString();
         }
         auto profile = profiles.find(tab.profile);
         bool isPrivate = profile != profiles.end() && profile->second.isPrivate;
         // A result of another shape becomes null, from which BuildCatalog makes an empty catalog.
         Json rows = result ? result->value("/result/value"_json_pointer, Json()) : Json();
         ProfileCatalog catalog = BuildCatalog(rows, folder, isPrivate);
         Json entries = Json::array();
         // The entries are copied for the reply before the move below empties the local catalog.
         for (const auto& [extension, entry] : catalog.entries) entries.push_back(entry);
         GetExtensionsState().extensionCatalogs[tab.profile] = std::move(catalog);
         Reply(id, {{"extensions", entries}});
       });
}

}  // namespace nc
