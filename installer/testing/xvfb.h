// A private X server (Xvfb) for tests that draw or list windows; sets DISPLAY while it
// lives.
#pragma once

#include <sys/types.h>

#include <string>

namespace NuvInstaller::Testing {

class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  bool running() const { return pid_ > 0; }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace NuvInstaller::Testing

namespace NuvInstaller::Testing {

// A mapped top-level X window of a given class, claiming a process id.
class TopLevelWindow {
 public:
  TopLevelWindow(const char* owner, pid_t pid, int width, int height, int x = 30, int y = 40);
  ~TopLevelWindow();

 private:
  void* display_ = nullptr;
};

}  // namespace NuvInstaller::Testing

namespace NuvInstaller::Testing {

// Asks the viewable top-level window of `pid` to close, as a window manager's close
// button does; false when the process shows no window.
bool closeWindowOf(pid_t pid);

// Whether another client of the display sees the X window `window` among the root's
// children: a window this client made is on the server, not only in its own queue.
bool windowSeenByOthers(unsigned long window);

}  // namespace NuvInstaller::Testing
