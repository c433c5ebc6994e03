// Small helpers that every capture path shares: base64 text for owner replies, fresh
// UUID strings for stream, download and file names, and the check that a string the
// owner chose is one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nc {

// Standard base64 with padding.
std::string Base64(std::string_view bytes);
// The bytes of standard base64 text; false when the text is not base64.
bool FromBase64(std::string_view text, std::string& bytes);
// The length of the base64 text of `size` bytes.
inline uint64_t Base64Length(uint64_t size) { return 4 * ((size + 2) / 3); }

// A new random UUID in its upper-case 36-character form.
std::string NewUuid();
// True when `text` is a UUID in its 36-character form (either case).
bool IsUuid(std::string_view text);

}  // namespace nc
