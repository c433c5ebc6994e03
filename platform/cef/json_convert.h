// Conversions between the value family and nlohmann::json, for code inside the layer.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/cef/cef_values.h"

namespace cef {

// Builds a value from parsed JSON (numbers as in CefParseJSON). JSON nested deeper than
// base::kMaxJSONDepth gives a null value (and a log line).
CefRefPtr<CefValue> ValueFromJson(const nlohmann::json& json);
// Nothing for a value JSON cannot hold (binary, non-finite doubles) or one nested deeper
// than base::kMaxJSONDepth.
std::optional<nlohmann::json> JsonFromValue(const CefRefPtr<CefValue>& value);
std::optional<nlohmann::json> JsonFromDictionary(const CefRefPtr<CefDictionaryValue>& dict);

}  // namespace cef
