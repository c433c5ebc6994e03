/*
 * Appends to the back of one string and erases from its front, tracking its peak size.
 */
#include "engine/transport/byte_buffer.h"

#include <algorithm>

namespace nc {

void ByteBuffer::Append(std::string_view more) {
  bytes_.append(more);
  high_water_ = std::max(high_water_, bytes_.size());
}

void ByteBuffer::Consume(size_t count) { bytes_.erase(0, std::min(count, bytes_.size())); }

bool ByteBuffer::ReleaseIfEmpty() {
  if (!bytes_.empty() || high_water_ <= kShrinkThreshold) return false;
  Reset();
  return true;
}

void ByteBuffer::Reset() {
  // Swapping with a temporary frees the storage, whereas clear() may keep the capacity.
  std::string().swap(bytes_);
  high_water_ = 0;
}

}  // namespace nc
