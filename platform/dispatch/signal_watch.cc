// Signal watches on the main loop (libuv signal handles, which turn a signal into a
// loop event through libuv's own self-pipe).
#include <uv.h>

#include "platform/dispatch/dispatch.h"

namespace dispatch {

struct SignalWatch::State {
  uv_signal_t* handle = nullptr;
  Task on_signal;
};

SignalWatch::SignalWatch() : state_(std::make_unique<State>()) {}

SignalWatch::~SignalWatch() { Stop(); }

bool SignalWatch::Start(int signal, Task on_signal) {
  Stop();
  state_->on_signal = std::move(on_signal);
  state_->handle = new uv_signal_t;
  uv_signal_init(MainQueue::Loop(), state_->handle);
  state_->handle->data = state_.get();
  int status = uv_signal_start(
      state_->handle,
      [](uv_signal_t* handle, int) {
        auto* state = static_cast<State*>(handle->data);
        if (!state) return;
        Task report = state->on_signal;
        report();
      },
      signal);
  if (status < 0) {
    Stop();
    return false;
  }
  return true;
}

void SignalWatch::Stop() {
  if (!state_->handle) return;
  uv_signal_stop(state_->handle);
  state_->handle->data = nullptr;
  uv_close(reinterpret_cast<uv_handle_t*>(state_->handle),
           [](uv_handle_t* closed) { delete reinterpret_cast<uv_signal_t*>(closed); });
  state_->handle = nullptr;
}

}  // namespace dispatch
