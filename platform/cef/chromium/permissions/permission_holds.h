// PermissionHolds: keeps a one-time permission grant in force while the page call it was
// given for is still running.
//
// The client makes a grant one-time by setting the permission back to its default a
// moment after answering. Chromium checks the permission when the page's call reaches
// it, which for a camera can be well after that moment: the reset would then turn the
// granted call into a prompt that headless Chromium never answers. So a reset of an
// origin that holds a granted call waits until every such call has finished.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace cef::chromium {

class PermissionHolds {
 public:
  // One more granted call of `origin` is running.
  void Hold(const std::string& origin);
  // A granted call of `origin` finished. Returns the resets that waited for it once no
  // call of the origin runs any more (empty otherwise).
  std::vector<nlohmann::json> Release(const std::string& origin);
  // Whether a reset of `origin` must wait; `descriptors` are then kept for Release.
  bool DeferReset(const std::string& origin, const std::vector<nlohmann::json>& descriptors);
  // A setting other than the default was written: a waiting reset of the same
  // descriptors would undo it, so it is dropped.
  void DropReset(const std::string& origin, const std::vector<nlohmann::json>& descriptors);

 private:
  struct Origin {
    int calls = 0;
    std::vector<nlohmann::json> resets;
  };
  std::map<std::string, Origin> origins_;
};

}  // namespace cef::chromium
