/*
 * Describes an application bundle from its folder on disk, and works out from a plug-in's path
 * alone which application contains it.
 */
#include "docktile/app_bundle.h"

#include <fstream>
#include <sstream>

#include "store/property_list.h"

std::optional<AppBundle> AppBundle::open(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_directory(path, error)) return std::nullopt;
  AppBundle bundle{path, std::nullopt, std::nullopt};
  std::ifstream file(path / "Contents" / "Info.plist", std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  // The identifier stays nullopt unless it is a non-empty string; only a path that is not a
  // directory makes open itself return nullopt.
  if (auto info = NuvStore::PropertyList::parseDictionary(bytes.str())) {
    auto found = info->find("CFBundleIdentifier");
    if (found != info->end() && found->second.string() && !found->second.string()->empty()) {
      bundle.identifier = *found->second.string();
    }
  }
  std::filesystem::path resources = path / "Contents" / "Resources";
  if (std::filesystem::is_directory(resources, error)) bundle.resources = resources;
  return bundle;
}

std::filesystem::path AppBundle::holding(const std::filesystem::path& plugInBundle) {
  std::filesystem::path bundle = plugInBundle;
  if (!bundle.has_filename()) bundle = bundle.parent_path();  // a trailing "/"
  // Three levels up: /X.app/Contents/PlugIns/Y.plugin gives /X.app.
  return bundle.parent_path().parent_path().parent_path();
}
