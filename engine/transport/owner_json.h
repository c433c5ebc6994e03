// Reading and writing the owner protocol's JSON: one object per line, UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nc {

// Arrays and objects nested deeper than this make a line unreadable; it keeps later
// recursive walks over the message (copies, comparisons, dumps) within the stack.
inline constexpr int kMaxJSONDepth = 512;

// Parses one owner line (without its newline). Gives the object, or nullopt when the
// line is not valid UTF-8 JSON, nests too deep, or its top level is not an object.
std::optional<nlohmann::json> ParseOwnerLine(std::string_view line);

// Compact JSON text of a message, keys sorted. Strings that are not valid UTF-8 are
// written with U+FFFD in place of their broken bytes instead of failing.
std::string SerializeOwnerMessage(const nlohmann::json& message);

// The same text, appended to `out`, so that a caller can reuse one buffer for every
// message instead of growing a fresh string each time.
void AppendOwnerMessage(const nlohmann::json& message, std::string& out);

}  // namespace nc
