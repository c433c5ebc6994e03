// Small helpers that every capture path shares: fresh UUID strings for stream, download
// and file names, and the check that a string the owner chose is one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nc {

// A new random UUID in its upper-case 36-character form.
std::string NewUuid();
// True when `text` is a UUID in its 36-character form (either case).
bool IsUuid(std::string_view text);

}  // namespace nc
