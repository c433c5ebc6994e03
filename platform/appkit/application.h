// NSApplication: the process's application object, reduced to what the engine reads:
// its windows, whether it is the active application, and the name of its appearance.
#pragma once

#include <memory>
#include <string>
#include <vector>

class NSWindow;

class NSApplication {
 public:
  static NSApplication& shared();

  bool isActive() const { return active_; }
  void setActive(bool active) { active_ = active; }

  // The application's appearance ("NSAppearanceNameAqua" or "NSAppearanceNameDarkAqua");
  // empty until one is set.
  const std::string& appearanceName() const { return appearance_name_; }
  void setAppearanceName(std::string name) { appearance_name_ = std::move(name); }

  // Windows not yet closed, oldest first.
  std::vector<std::shared_ptr<NSWindow>> windows() const;

  // For NSWindow.
  void AddWindow(const std::shared_ptr<NSWindow>& window) { windows_.push_back(window); }
  void RemoveWindow(const NSWindow* window);

 private:
  bool active_ = false;
  std::string appearance_name_;
  std::vector<std::weak_ptr<NSWindow>> windows_;
};
