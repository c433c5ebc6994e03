/*
 * Reads version strings from a bundle's property list and compares such strings numerically. Both
 * readers share one lookup that parses the file anew on each call and gives nothing when the file,
 * the dictionary or a string under the key is absent. Only the build version must also match a
 * pattern; the comparison accepts any text.
 */
#include "installer/checks/bundle_info.h"

#include <fstream>
#include <regex>
#include <sstream>

#include "store/property_list.h"

namespace NuvInstaller {
namespace {

std::optional<std::string> InfoString(const std::filesystem::path& bundle, const char* key) {
  std::ifstream in(bundle / "Contents/Info.plist", std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream bytes;
  bytes << in.rdbuf();
  auto info = NuvStore::PropertyList::parseDictionary(bytes.str());
  if (!info) return std::nullopt;
  auto it = info->find(key);
  // A key whose value is not a string counts as missing.
  if (it == info->end() || !it->second.string()) return std::nullopt;
  return *it->second.string();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool isBuildVersion(std::string_view text) {
  static const std::regex kPattern("^[0-9]+(\\.[0-9]+){0,2}$");
  return std::regex_match(text.begin(), text.end(), kPattern);
}

std::optional<std::string> bundleVersion(const std::filesystem::path& bundle) {
  auto version = InfoString(bundle, "CFBundleVersion");
  if (!version || !isBuildVersion(*version)) return std::nullopt;
  return version;
}

std::optional<std::string> shortVersion(const std::filesystem::path& bundle) {
  return InfoString(bundle, "CFBundleShortVersionString");
}

// Digit runs are never converted to integers, so their length cannot overflow. For "1.10" and
// "1.2", the "1" and the dot match, then "10" is longer than "2" and the result is 1.
int compareVersions(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      // Compare the two runs by value: skip leading zeros, then the longer run is larger,
      // and runs of one length compare digit by digit.
      while (i < a.size() && a[i] == '0') ++i;
      while (j < b.size() && b[j] == '0') ++j;
      size_t run_a = i, run_b = j;
      while (run_a < a.size() && IsDigit(a[run_a])) ++run_a;
      while (run_b < b.size() && IsDigit(b[run_b])) ++run_b;
      if (run_a - i != run_b - j) return run_a - i < run_b - j ? -1 : 1;
      int order = a.substr(i, run_a - i).compare(b.substr(j, run_b - j));
      if (order != 0) return order < 0 ? -1 : 1;
      i = run_a;
      j = run_b;
    } else {
      if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
      ++i;
      ++j;
    }
  }
  // With a common start, the longer text is larger, so "1.2.0" ranks above "1.2".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace NuvInstaller
