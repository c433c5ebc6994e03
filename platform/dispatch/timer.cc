// Repeating main-queue timers on libuv.
#include <uv.h>

#include "platform/dispatch/dispatch.h"

namespace dispatch {
namespace {

uint64_t Milliseconds(double seconds) {
  return seconds <= 0 ? 1 : static_cast<uint64_t>(seconds * 1000.0 + 0.5);
}

void CloseAndFree(uv_timer_t* handle) {
  handle->data = nullptr;
  uv_close(reinterpret_cast<uv_handle_t*>(handle),
           [](uv_handle_t* closed) { delete reinterpret_cast<uv_timer_t*>(closed); });
}

}  // namespace

struct Timer::State {
  uv_timer_t* handle = nullptr;
  Task on_fire;
  double interval = 0;
  // libuv has no tolerance; firings are never early, and late ones are the caller's to
  // measure. Kept so callers can read back what they asked for.
  double tolerance = 0;
};

Timer::Timer() : state_(std::make_unique<State>()) {}

Timer::~Timer() { Stop(); }

void Timer::Start(double interval, double tolerance, Task on_fire) {
  Stop();
  state_->on_fire = std::move(on_fire);
  state_->interval = interval;
  state_->tolerance = tolerance;
  state_->handle = new uv_timer_t;
  uv_timer_init(MainQueue::Loop(), state_->handle);
  state_->handle->data = state_.get();
  uint64_t ms = Milliseconds(interval);
  // The loop's clock stands still between its wake-ups; the interval counts from now.
  uv_update_time(MainQueue::Loop());
  uv_timer_start(
      state_->handle,
      [](uv_timer_t* handle) {
        auto* state = static_cast<State*>(handle->data);
        if (!state) return;
        // Copy: the callback may restart or stop this timer.
        Task fire = state->on_fire;
        fire();
      },
      ms, ms);
}

void Timer::Stop() {
  if (!state_->handle) return;
  uv_timer_stop(state_->handle);
  CloseAndFree(state_->handle);
  state_->handle = nullptr;
}

bool Timer::IsRunning() const { return state_->handle != nullptr; }

double Timer::interval() const { return state_->interval; }

}  // namespace dispatch
