// Watches the owner's connection for end-of-file from a background thread, so that a
// peer that went away is noticed even while the main thread is busy and not reading.
#pragma once

#include <functional>
#include <memory>

namespace nc {

class PeerWatch {
 public:
  PeerWatch() = default;
  ~PeerWatch();
  PeerWatch(const PeerWatch&) = delete;
  PeerWatch& operator=(const PeerWatch&) = delete;

  // Starts watching `fd`; `on_end_of_file` runs once, on a background thread, when the
  // peer closes. Replaces an earlier watch. When the watch cannot be set up it gives up
  // silently: the main thread's own reading still finds the end.
  void Start(int fd, std::function<void()> on_end_of_file);
  // Ends the watch without a report; call before closing the descriptor.
  void Stop();

  // The descriptors of one watch, shared by the watch and its wait loop.
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace nc
