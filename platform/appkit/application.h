// NSApplication: the process's application object, reduced to what the engine reads:
// its windows and whether it is the active application.
#pragma once

#include <memory>
#include <vector>

class NSWindow;

class NSApplication {
 public:
  static NSApplication& shared();

  bool isActive() const { return active_; }
  void setActive(bool active) { active_ = active; }

  // Windows not yet closed, oldest first.
  std::vector<std::shared_ptr<NSWindow>> windows() const;

  // For NSWindow.
  void AddWindow(const std::shared_ptr<NSWindow>& window) { windows_.push_back(window); }
  void RemoveWindow(const NSWindow* window);

 private:
  bool active_ = false;
  std::vector<std::weak_ptr<NSWindow>> windows_;
};
