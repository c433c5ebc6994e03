// Standard base64 (RFC 4648, with padding, no line breaks): how the DevTools protocol, the
// owner link and certificate chains carry bytes as text. One encoder and one strict
// decoder for the whole project.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

// The base64 text of `bytes`.
std::string Base64Encode(std::string_view bytes);

// The bytes of `text`, or none when it is not base64: its length must be a multiple of
// four, it holds only the alphabet's characters, and padding ("=" or "==") comes only at
// its end. Whitespace is refused, not skipped. The empty text is the empty bytes.
std::optional<std::string> Base64Decode(std::string_view text);

// The length of the base64 text of `size` bytes.
inline constexpr size_t Base64Length(size_t size) { return 4 * ((size + 2) / 3); }

}  // namespace base
