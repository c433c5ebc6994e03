// nc::HookRegistry: the hooks a lower folder offers to the folders above it. A subsystem
// adds its observer, listener or handler once at start-up; the lower folder calls them.
// Hooks are kept in the order added. Unnamed hooks (observer pointers, functions) are
// added once: adding one again does nothing. Named hooks (a handler per message name)
// replace the hook of the same name.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace nc {

template <typename Hook>
class HookRegistry {
 public:
  void Add(Hook hook) {
    if (std::find(hooks_.begin(), hooks_.end(), hook) != hooks_.end()) return;
    hooks_.push_back(std::move(hook));
    names_.emplace_back();
  }

  void Register(const std::string& name, Hook hook) {
    auto known = std::find(names_.begin(), names_.end(), name);
    if (known != names_.end()) {
      hooks_[known - names_.begin()] = std::move(hook);
      return;
    }
    hooks_.push_back(std::move(hook));
    names_.push_back(name);
  }

  // The hook registered as `name`, or null.
  const Hook* Find(const std::string& name) const {
    auto found = std::find(names_.begin(), names_.end(), name);
    return found == names_.end() ? nullptr : &hooks_[found - names_.begin()];
  }

  // Every hook, in the order added.
  const std::vector<Hook>& Hooks() const { return hooks_; }

 private:
  std::vector<Hook> hooks_;
  std::vector<std::string> names_;  // "" for unnamed hooks
};

}  // namespace nc
