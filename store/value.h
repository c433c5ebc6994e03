// A property-list value: what the app settings and keychain queries hold.
//
// The value model of the settings files (booleans, integers, reals, strings, bytes,
// dates, arrays and dictionaries), with typed access that yields nothing when the
// stored value has another type.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace NuvStore {

using Bytes = std::vector<uint8_t>;
using Date = std::chrono::system_clock::time_point;

class Value {
 public:
  using Array = std::vector<Value>;
  using Dictionary = std::map<std::string, Value, std::less<>>;

  Value(bool flag) : value_(flag) {}
  template <std::integral T>
  requires(!std::same_as<T, bool>) Value(T number) : value_(static_cast<int64_t>(number)) {}
  template <std::floating_point T>
  Value(T number) : value_(static_cast<double>(number)) {}
  Value(const char* text) : value_(std::string(text)) {}
  Value(std::string text) : value_(std::move(text)) {}
  Value(Bytes bytes) : value_(std::move(bytes)) {}
  Value(Date date) : value_(date) {}
  Value(Array array) : value_(std::move(array)) {}
  Value(Dictionary dictionary) : value_(std::move(dictionary)) {}

  // The held value when it has type T, else null.
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value_);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value_);
  }

  const std::string* string() const { return get<std::string>(); }
  // An integer, or a real that is converted; none for any other type.
  std::optional<double> number() const;

  bool operator==(const Value& other) const = default;

 private:
  std::variant<bool, int64_t, double, std::string, Bytes, Date, Array, Dictionary> value_;
};

}  // namespace NuvStore
