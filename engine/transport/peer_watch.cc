#include "engine/transport/peer_watch.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/dispatch/dispatch.h"

namespace nc {

// Owned jointly by the watch and its wait loop, so either may end first.
struct PeerWatch::Shared {
  int poll = -1;  // epoll set holding the client socket and `stop`
  int stop = -1;  // eventfd that ends the wait loop
  ~Shared() {
    if (poll >= 0) close(poll);
    if (stop >= 0) close(stop);
  }
};

namespace {

void WaitForEndOfFile(std::shared_ptr<PeerWatch::Shared> shared, int fd,
                      std::function<void()> on_end_of_file) {
  for (;;) {
    epoll_event events[2];
    int count = epoll_wait(shared->poll, events, 2, -1);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return;
    bool end_of_file = false;
    for (int i = 0; i < count; ++i) {
      if (events[i].data.fd != fd) return;  // stopped: the connection is gone already
      if (events[i].events & (EPOLLRDHUP | EPOLLHUP)) end_of_file = true;
    }
    if (end_of_file) {
      on_end_of_file();
      return;
    }
  }
}

}  // namespace

PeerWatch::~PeerWatch() { Stop(); }

void PeerWatch::Start(int fd, std::function<void()> on_end_of_file) {
  Stop();
  auto shared = std::make_shared<Shared>();
  shared->poll = epoll_create1(EPOLL_CLOEXEC);
  shared->stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (shared->poll < 0 || shared->stop < 0) return;
  // Only the peer's end wakes the watch: data arriving is the main thread's business.
  epoll_event peer = {};
  peer.events = EPOLLRDHUP | EPOLLET;
  peer.data.fd = fd;
  epoll_event stop = {};
  stop.events = EPOLLIN;
  stop.data.fd = shared->stop;
  if (epoll_ctl(shared->poll, EPOLL_CTL_ADD, fd, &peer) != 0 ||
      epoll_ctl(shared->poll, EPOLL_CTL_ADD, shared->stop, &stop) != 0) {
    return;
  }
  shared_ = shared;
  dispatch::PostGlobal([shared, fd, on_end_of_file = std::move(on_end_of_file)] {
    WaitForEndOfFile(shared, fd, on_end_of_file);
  });
}

void PeerWatch::Stop() {
  if (!shared_) return;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(shared_->stop, &one, sizeof(one));
  shared_.reset();
}

}  // namespace nc
