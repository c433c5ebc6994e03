// Process-exit watches through pidfd: on the main loop with a libuv poll handle, or on a
// thread of their own for watches that must fire while the main thread is busy.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <uv.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/dispatch/dispatch.h"

namespace dispatch {
namespace {

int OpenPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

struct ProcessWatch::State {
  int pidfd = -1;
  Task on_exit;
  // Main-loop delivery.
  uv_poll_t* handle = nullptr;
  // Background delivery: a thread polls the pidfd and an eventfd that Stop() signals.
  std::thread waiter;
  int stop_fd = -1;
};

ProcessWatch::ProcessWatch() : state_(std::make_unique<State>()) {}

ProcessWatch::~ProcessWatch() { Stop(); }

bool ProcessWatch::Start(pid_t pid, Task on_exit, Deliver deliver) {
  Stop();
  int pidfd = OpenPidfd(pid);
  if (pidfd < 0) return false;
  State& state = *state_;
  state.pidfd = pidfd;
  state.on_exit = std::move(on_exit);

  if (deliver == Deliver::kBackground) {
    state.stop_fd = eventfd(0, EFD_CLOEXEC);
    state.waiter = std::thread([pidfd, stop_fd = state.stop_fd, task = state.on_exit] {
      pollfd fds[2] = {{pidfd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      while (poll(fds, 2, -1) < 0 && errno == EINTR) {
      }
      if (fds[0].revents && !fds[1].revents) task();
    });
    return true;
  }

  state.handle = new uv_poll_t;
  uv_poll_init(MainQueue::Loop(), state.handle, pidfd);
  state.handle->data = &state;
  uv_poll_start(state.handle, UV_READABLE, [](uv_poll_t* handle, int, int) {
    auto* watched = static_cast<State*>(handle->data);
    if (!watched) return;
    uv_poll_stop(handle);
    Task task = std::move(watched->on_exit);
    task();  // may destroy the watch
  });
  return true;
}

void ProcessWatch::Stop() {
  State& state = *state_;
  if (state.handle) {
    uv_poll_stop(state.handle);
    state.handle->data = nullptr;
    uv_close(reinterpret_cast<uv_handle_t*>(state.handle),
             [](uv_handle_t* closed) { delete reinterpret_cast<uv_poll_t*>(closed); });
    state.handle = nullptr;
  }
  if (state.waiter.joinable()) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(state.stop_fd, &one, sizeof one);
    if (state.waiter.get_id() == std::this_thread::get_id()) {
      state.waiter.detach();  // stopped from its own report
    } else {
      state.waiter.join();
    }
  }
  if (state.stop_fd >= 0) close(state.stop_fd);
  if (state.pidfd >= 0) close(state.pidfd);
  state.stop_fd = -1;
  state.pidfd = -1;
}

}  // namespace dispatch
