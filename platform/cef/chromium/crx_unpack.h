// Unpacking a verified package's zip archive into a folder of its own. Only plain files
// and folders under relative names come out: a link, an absolute name or a ".." step
// refuses the whole archive, and a refused or failed unpack leaves nothing behind.
#pragma once

#include <string>
#include <string_view>

namespace cef::chromium {

// The most an archive may unpack to, in bytes.
constexpr uint64_t kMaxUnpackedBytes = uint64_t(512) << 20;

// Unpacks `archive` into `folder`, which must not exist yet. False, with `error`, when
// the archive is refused or damaged; the folder is then gone again.
bool UnpackCrxArchive(std::string_view archive, const std::string& folder, std::string& error);

}  // namespace cef::chromium
