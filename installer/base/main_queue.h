// The installer's main queue: work handed to the main thread's GLib loop (the loop
// that GTK runs), from any thread, in the order it was handed over.
#pragma once

#include <functional>

namespace NuvInstaller::MainQueue {

// Runs `work` on the main loop soon; callable from any thread.
void async(std::function<void()> work);

// A delayed work item that can be canceled before it runs.
class Delayed {
 public:
  Delayed() = default;
  ~Delayed() { cancel(); }
  Delayed(const Delayed&) = delete;
  Delayed& operator=(const Delayed&) = delete;

  // Runs `work` on the main loop after `seconds`, replacing a pending item. Main thread.
  void schedule(double seconds, std::function<void()> work);
  void cancel();
  bool pending() const { return source_ != 0; }

 private:
  static int Fire(void* self);
  unsigned source_ = 0;
  std::function<void()> work_;
};

// Runs `work` once on the main loop after `seconds` (main thread).
void after(double seconds, std::function<void()> work);

// Runs the main loop until `done` holds or `seconds` have passed; for tests.
bool runUntil(const std::function<bool()>& done, double seconds);

}  // namespace NuvInstaller::MainQueue
