// The fuzz targets' reader of their input: each choice a target makes takes the next
// byte of the input, so libFuzzer's mutations steer which methods and values are tried.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nc::fuzzing {

// Reads bytes from the front of a line; zeros once it runs out.
class Bytes {
 public:
  explicit Bytes(std::string_view line) : rest_(line) {}
  uint8_t Next() {
    if (rest_.empty()) return 0;
    uint8_t byte = static_cast<uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return byte;
  }
  template <size_t N>
  const char* Pick(const char* const (&names)[N]) {
    return names[Next() % N];
  }

 private:
  std::string_view rest_;
};

}  // namespace nc::fuzzing
