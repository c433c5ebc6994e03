// Streaming SHA-256 of one file in fixed-size chunks, so memory stays bounded whatever
// the file's size.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace security {

// Lowercase hex digest of the file's bytes; none when it cannot be opened or read. With
// follow_links false a symbolic link (or anything but a regular file) is refused.
std::optional<std::string> Sha256OfFile(const std::filesystem::path& path, bool follow_links);

// Lowercase hex digest of a byte string.
std::string Sha256Hex(std::string_view bytes);

}  // namespace security
