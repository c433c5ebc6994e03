// The bundle the running program belongs to.
//
// A program inside an app bundle ("X.app/Contents/MacOS/<program>") belongs to that
// bundle: its path is "X.app", its Info.plist is "X.app/Contents/Info.plist" and its
// identifier is the plist's "CFBundleIdentifier". Any other program's bundle is the
// folder that holds it, without Info.plist or identifier.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/value.h"

namespace NuvStore {

class MainBundle {
 public:
  // The running program's bundle, found once from /proc/self/exe.
  static const MainBundle& get();
  // The bundle of the program at `executable` (an absolute path); none gives a bundle
  // without executable.
  static MainBundle forExecutable(const std::optional<std::filesystem::path>& executable);

  const std::filesystem::path& path() const { return path_; }
  const std::optional<std::filesystem::path>& executablePath() const { return executable_; }
  const std::optional<std::string>& identifier() const { return identifier_; }
  // A value of the bundle's Info.plist; none without Info.plist or key.
  std::optional<Value> info(std::string_view key) const;
  std::optional<std::string> infoString(std::string_view key) const;

 private:
  std::filesystem::path path_;
  std::optional<std::filesystem::path> executable_;
  std::optional<std::string> identifier_;
  Value::Dictionary info_;
};

}  // namespace NuvStore
