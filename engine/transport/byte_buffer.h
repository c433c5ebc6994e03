// A growable byte buffer consumed from the front, used for the owner socket's input and
// output. It remembers how large it grew so that an emptied buffer which once held a
// burst gives its memory back instead of keeping it for the life of the connection.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nc {

class ByteBuffer {
 public:
  // An emptied buffer whose high-water mark passed this is replaced by a fresh one.
  static constexpr size_t kShrinkThreshold = 1048576;

  const char* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::string_view view() const { return bytes_; }
  size_t highWater() const { return high_water_; }

  void Append(std::string_view more);
  // Drops `count` bytes from the front.
  void Consume(size_t count);
  // Replaces an empty buffer by a fresh one when it grew past the shrink threshold.
  // Returns true when it did.
  bool ReleaseIfEmpty();
  // Forgets the content and the high-water mark and releases the memory.
  void Reset();

 private:
  std::string bytes_;
  size_t high_water_ = 0;
};

}  // namespace nc
