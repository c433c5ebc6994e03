// What a bundle's Info.plist says about its build: the build version that installs
// compare and the display version that the restart screen shows.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace NuvInstaller {

// "CFBundleVersion" when it is one to three dot-separated runs of digits.
std::optional<std::string> bundleVersion(const std::filesystem::path& bundle);
// "CFBundleShortVersionString", unchecked.
std::optional<std::string> shortVersion(const std::filesystem::path& bundle);

bool isBuildVersion(std::string_view text);
// Numeric string comparison: runs of digits compare by value, so "1.02" equals "1.2".
// Negative, zero or positive like strcmp.
int compareVersions(std::string_view a, std::string_view b);

}  // namespace NuvInstaller
