// Reading and writing the owner protocol's JSON: one object per line, UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/base/json_depth.h"

namespace nc {

// Parses one owner line (without its newline). Gives the object, or nullopt when the
// line is not valid UTF-8 JSON, nests deeper than base::kMaxJSONDepth (which keeps later
// recursive walks over the message within the stack), or its top level is not an object.
std::optional<nlohmann::json> ParseOwnerLine(std::string_view line);

// Compact JSON text of a message, keys sorted. Strings that are not valid UTF-8 are
// written with U+FFFD in place of their broken bytes instead of failing. A message whose
// arrays and objects nest far deeper than base::kMaxJSONDepth (twice as deep, room for
// the envelopes around a value read within it) throws `TooDeepForTheWire`: the writer
// walks the value by recursion, and this keeps it within the stack.
std::string SerializeOwnerMessage(const nlohmann::json& message);

// The same text, appended to `out`, so that a caller can reuse one buffer for every
// message instead of growing a fresh string each time.
void AppendOwnerMessage(const nlohmann::json& message, std::string& out);

struct TooDeepForTheWire : std::runtime_error {
  TooDeepForTheWire() : std::runtime_error("nested too deep") {}
};

}  // namespace nc
