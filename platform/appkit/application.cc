/*
 * Holds the process's single application object and its window list. The list keeps weak
 * references, so being listed does not keep a window alive; reading skips expired entries, and
 * removal clears them out.
 */
#include "platform/appkit/application.h"

#include <algorithm>

#include "platform/appkit/window.h"

NSApplication& NSApplication::shared() {
  // Never destroyed: windows held by other globals may close after it would be.
  static auto* application = new NSApplication();
  return *application;
}

// The returned pointers are strong: a caller that keeps the list keeps its windows alive.
std::vector<std::shared_ptr<NSWindow>> NSApplication::windows() const {
  std::vector<std::shared_ptr<NSWindow>> live;
  for (const auto& weak : windows_) {
    if (std::shared_ptr<NSWindow> window = weak.lock()) live.push_back(window);
  }
  return live;
}

void NSApplication::RemoveWindow(const NSWindow* window) {
  windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                [window](const auto& weak) {
                                  std::shared_ptr<NSWindow> live = weak.lock();
                                  // Expired entries go along with the requested window; the others
                                  // keep their order.
                                  return !live || live.get() == window;
                                }),
                 windows_.end());
}
