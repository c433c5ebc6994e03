/*
 * Locates the bundle around an executable from the folder layout in its path and loads its
 * Info.plist while the object is built. Later lookups read the stored dictionary, so they open no
 * file and see no later change on disk. A missing or unparsable plist is no error: dictionary and
 * identifier just stay empty.
 */
#include "store/main_bundle.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/base/process_records.h"
#include "store/property_list.h"

namespace NuvStore {
namespace {

constexpr std::string_view kExecutableFolder = ".app/Contents/MacOS/";

std::optional<std::filesystem::path> ownExecutable() {
  std::string path = base::ProcessExecutable(getpid());
  if (path.empty()) return std::nullopt;
  return path;
}

}  // namespace

const MainBundle& MainBundle::get() {
  static const MainBundle bundle = forExecutable(ownExecutable());
  return bundle;
}

MainBundle MainBundle::forExecutable(const std::optional<std::filesystem::path>& executable) {
  MainBundle bundle;
  bundle.executable_ = executable;
  if (!executable) return bundle;
  const std::string& text = executable->native();
  // The last match wins, so a program in an app nested inside another app gets the inner bundle.
  size_t at = text.rfind(kExecutableFolder);
  if (at == std::string::npos) {
    bundle.path_ = executable->parent_path();
    return bundle;
  }
  // For "/opt/X.app/Contents/MacOS/x", `at` is 6 and the first 10 characters give "/opt/X.app".
  bundle.path_ = text.substr(0, at + 4);  // through ".app"
  std::ifstream file(bundle.path_ / "Contents" / "Info.plist", std::ios::binary);
  std::ostringstream bytes;
  // If the file cannot be opened, `bytes` stays empty and parseDictionary returns none.
  bytes << file.rdbuf();
  if (auto info = PropertyList::parseDictionary(bytes.str())) bundle.info_ = std::move(*info);
  if (auto identifier = bundle.infoString("CFBundleIdentifier")) bundle.identifier_ = *identifier;
  return bundle;
}

std::optional<Value> MainBundle::info(std::string_view key) const {
  auto found = info_.find(key);
  if (found == info_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> MainBundle::infoString(std::string_view key) const {
  auto value = info(key);
  if (!value || !value->string()) return std::nullopt;
  return *value->string();
}

}  // namespace NuvStore
