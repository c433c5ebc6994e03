// The app bundle that holds the Dock tile plug-in, as the plug-in sees it: its folder,
// its bundle identifier (Info.plist "CFBundleIdentifier") and its resource folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

struct AppBundle {
  // The bundle at `path`; none when there is no such folder.
  static std::optional<AppBundle> open(const std::filesystem::path& path);
  // The app bundle three folders above a plug-in bundle
  // (.../X.app/Contents/PlugIns/<plug-in> gives .../X.app).
  static std::filesystem::path holding(const std::filesystem::path& plugInBundle);

  std::filesystem::path path;
  std::optional<std::string> identifier;
  // Contents/Resources, when that folder exists.
  std::optional<std::filesystem::path> resources;
};
