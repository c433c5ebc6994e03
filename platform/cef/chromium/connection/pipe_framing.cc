#include "platform/cef/chromium/connection/pipe_framing.h"

#include <cstring>

namespace cef::chromium {

void PipeFraming::Append(const char* data, size_t size, const OnMessage& on_message) {
  pending_.append(data, size);
  size_t start = 0;
  while (searched_ < pending_.size()) {
    const void* found = std::memchr(pending_.data() + searched_, '\0', pending_.size() - searched_);
    if (!found) {
      searched_ = pending_.size();
      break;
    }
    size_t end = static_cast<const char*>(found) - pending_.data();
    on_message(std::string_view(pending_.data() + start, end - start));
    start = searched_ = end + 1;
  }
  // What stays is the start of the next message, which came in this read: dropping the
  // completed messages before it moves at most this read's bytes.
  if (start > 0) {
    pending_.erase(0, start);
    searched_ -= start;
  }
}

}  // namespace cef::chromium
