// PipeFraming: splits the DevTools pipe's byte stream into messages, each ended by a
// NUL byte.
//
// Every byte is searched once: the search for the next end resumes where the previous
// read's search stopped, so a message of several megabytes (a screenshot) that arrives
// in many small reads costs time in proportion to its size, not to its square.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace cef::chromium {

class PipeFraming {
 public:
  using OnMessage = std::function<void(std::string_view message)>;

  // Takes `size` bytes read from the pipe and calls `on_message` with each message they
  // complete, in order and without its terminator. The view lasts for the call only.
  void Append(const char* data, size_t size, const OnMessage& on_message);

  // Bytes of a message whose end has not come yet.
  size_t buffered() const { return pending_.size(); }

 private:
  std::string pending_;
  // The first byte of pending_ not searched yet; the bytes before it hold no end.
  size_t searched_ = 0;
};

}  // namespace cef::chromium
