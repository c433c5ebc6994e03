// Reading an extension's own files: a relative path inside the extension's folder, with
// symbolic links resolved so that neither ".." nor a link leads out of it, and at most
// 2 MiB of UTF-8 text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace nc {

constexpr size_t kExtensionFileLimit = 2 * 1024 * 1024;

// The file's text, or nothing when the path is empty, absolute, outside the folder,
// missing, too large or not UTF-8.
std::optional<std::string> ExtensionRead(const std::string& folder, const std::string& path);

}  // namespace nc
