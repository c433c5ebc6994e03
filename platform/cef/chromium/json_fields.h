// Reading a field of a DevTools message, whose shape Chromium decides: a field that is
// missing or of another type reads as empty.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace cef::chromium {

inline std::string StringAt(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

inline int IntAt(const nlohmann::json& object, const char* key, int fallback = 0) {
  auto it = object.find(key);
  return it != object.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

inline bool BoolAt(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace cef::chromium
