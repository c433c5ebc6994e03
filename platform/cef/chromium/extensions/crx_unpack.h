// Unpacking a verified package's zip archive into a folder of its own. Only plain files
// and folders under relative names come out: a link, an absolute name or a ".." step
// refuses the whole archive, and a refused or failed unpack leaves nothing behind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cef::chromium {

// The most an archive may unpack to, in bytes.
constexpr uint64_t kMaxUnpackedBytes = uint64_t(512) << 20;
// The most files and folders an archive may make, and the most entries it may hold: a
// package within the byte limits could otherwise fill the disk's inodes with empty files.
// Real extensions hold a few thousand at most.
constexpr uint64_t kMaxUnpackedEntries = 50000;

// Unpacks `archive` into `folder`, which must not exist yet. False, with `error`, when
// the archive is refused or damaged; the folder is then gone again. `maxEntries` bounds
// the entries read and the files and folders made.
bool UnpackCrxArchive(std::string_view archive, const std::string& folder, std::string& error,
                      uint64_t maxEntries = kMaxUnpackedEntries);

}  // namespace cef::chromium
