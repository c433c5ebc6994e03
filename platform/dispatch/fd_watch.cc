// File-descriptor watches on the main queue's loop (libuv poll handles).
#include <uv.h>

#include <cerrno>

#include "platform/dispatch/dispatch.h"

namespace dispatch {

// `handle` is non-null exactly while a watch is running. libuv keeps using the handle until its
// close callback, so it is allocated apart from this state and may outlive it.
struct FdWatch::State {
  uv_poll_t* handle = nullptr;
  std::function<void(int)> on_ready;
};

namespace {

int UvEvents(int events) {
  return ((events & FdWatch::kReadable) ? UV_READABLE : 0) |
         ((events & FdWatch::kWritable) ? UV_WRITABLE : 0);
}

void OnPoll(uv_poll_t* handle, int status, int uv_events) {
  auto* state = static_cast<FdWatch::State*>(handle->data);
  if (!state) return;
  int ready = ((uv_events & UV_READABLE) ? FdWatch::kReadable : 0) |
              ((uv_events & UV_WRITABLE) ? FdWatch::kWritable : 0);
  if (status < 0) ready |= FdWatch::kError;
  // Copy: the callback may stop or destroy this watch.
  auto on_ready = state->on_ready;
  on_ready(ready);
}

}  // namespace

FdWatch::FdWatch() : state_(std::make_unique<State>()) {}

FdWatch::~FdWatch() { Stop(); }

bool FdWatch::Start(int fd, int events, std::function<void(int)> on_ready) {
  Stop();
  auto* handle = new uv_poll_t;
  int status = uv_poll_init(MainQueue::Loop(), handle, fd);
  // A handle that failed to initialise was never registered with the loop, so it is deleted
  // directly instead of through uv_close. libuv's error codes here are negated errno values, hence
  // the sign change.
  if (status < 0) {
    delete handle;
    errno = -status;
    return false;
  }
  state_->handle = handle;
  state_->on_ready = std::move(on_ready);
  handle->data = state_.get();
  uv_poll_start(handle, UvEvents(events), OnPoll);
  return true;
}

void FdWatch::Change(int events) {
  // Starting an active poll handle again just replaces its event mask.
  if (state_->handle) uv_poll_start(state_->handle, UvEvents(events), OnPoll);
}

void FdWatch::Stop() {
  if (!state_->handle) return;
  uv_poll_stop(state_->handle);
  // The close completes on a later pass of the loop, when the state may already be destroyed, so
  // the handle must no longer point to it.
  state_->handle->data = nullptr;
  uv_close(reinterpret_cast<uv_handle_t*>(state_->handle),
           [](uv_handle_t* closed) { delete reinterpret_cast<uv_poll_t*>(closed); });
  state_->handle = nullptr;
}

bool FdWatch::IsWatching() const { return state_->handle != nullptr; }

}  // namespace dispatch
