// An extension's own files. Reading one: a relative path inside the extension's folder,
// with symbolic links resolved so that neither ".." nor a link leads out of it, and at
// most 2 MiB of UTF-8 text of a regular file. Checking a folder before Chromium loads it:
// Chromium reads the files of an unpacked extension on its own threads, and a FIFO or
// device among them would hold a load (and every load after it) for good.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace nc {

constexpr size_t kExtensionFileLimit = 2 * 1024 * 1024;

// The file's text, or nothing when the path is empty, absolute, outside the folder,
// missing, too large or not UTF-8.
std::optional<std::string> ExtensionRead(const std::string& folder, const std::string& path);

// The most entries an unpacked extension folder may hold for the check below.
constexpr size_t kExtensionFolderEntries = 100000;

// Why the unpacked extension folder `folder` cannot be handed to Chromium, or nothing:
// its "manifest.json" must be a regular file, and every entry below it a regular file
// or a folder (links are judged by what they name, and not entered), at most
// kExtensionFolderEntries of them.
std::optional<std::string> ExtensionFolderProblem(const std::string& folder);

}  // namespace nc
