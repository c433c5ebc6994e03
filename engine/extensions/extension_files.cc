#include "engine/extensions/extension_files.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "engine/base/values.h"

namespace nc {
namespace {

std::optional<std::string> Resolved(const std::string& path) {
  char buffer[PATH_MAX];
  if (!realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

// True when every byte sequence is valid UTF-8 (what the bridge hands on as text).
bool ValidUtf8(const std::string& text) {
  Json probe = text;
  try {
    (void)probe.dump();
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

}  // namespace

std::optional<std::string> ExtensionRead(const std::string& folder, const std::string& path) {
  if (path.empty() || path[0] == '/' || path.find('\0') != std::string::npos) return std::nullopt;
  std::optional<std::string> root = Resolved(folder);
  std::optional<std::string> file = Resolved(folder + "/" + path);
  if (!root || !file || file->rfind(*root + "/", 0) != 0) return std::nullopt;
  std::ifstream stream(*file, std::ios::binary);
  if (!stream) return std::nullopt;
  std::string text;
  char chunk[65536];
  while (stream.read(chunk, sizeof chunk) || stream.gcount() > 0) {
    text.append(chunk, static_cast<size_t>(stream.gcount()));
    if (text.size() > kExtensionFileLimit) return std::nullopt;
  }
  if (stream.bad() || !ValidUtf8(text)) return std::nullopt;
  return text;
}

}  // namespace nc
