// DroppedLinks: the links of pages that the client opens itself (OnOpenURLFromTab).
// Chromium opens a tab for such a link all the same, right after the link asked for it;
// that tab is taken here by its URL so that the layer closes it as it arrives. A drop
// older than kDropSeconds found no tab and is forgotten. Times are steady seconds.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace cef::chromium {

class DroppedLinks {
 public:
  static constexpr double kDropSeconds = 10;

  void Add(const std::string& url, double now);
  // Whether the new target `info` (its targetInfo) is a dropped link's tab: a page
  // without opener at a dropped URL. Forgets that one drop when it is.
  bool Take(const nlohmann::json& info, double now);

 private:
  std::multimap<std::string, double> links_;  // URL -> when it was dropped
};

}  // namespace cef::chromium
