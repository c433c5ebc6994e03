// One background thread that runs a GLib main context of its own, for the stand-ins that
// speak D-Bus (distributed notifications, the desktop's settings). Their signals arrive
// on this thread; they hand them on to the main queue. The thread lives as long as the
// process.
#pragma once

#include <glib.h>

#include <functional>

namespace desktop {

class GlibThread {
 public:
  static GlibThread& shared();

  // Runs `task` on the thread and waits until it is done (directly when called there).
  void invoke(const std::function<void()>& task);
  GMainContext* context() const { return context_; }
  bool isCurrent() const;

 private:
  GlibThread();
  GMainContext* context_;
  GThread* thread_ = nullptr;
};

}  // namespace desktop
