/*
 * Remembers dropped URLs with their times and lets a page target without an opener claim one by
 * exact URL, using it up.
 */
#include "platform/cef/chromium/targets/dropped_links.h"

#include "platform/cef/chromium/json_fields.h"

namespace cef::chromium {

void DroppedLinks::Add(const std::string& url, double now) { links_.emplace(url, now); }

bool DroppedLinks::Take(const nlohmann::json& info, double now) {
  // Expired entries go before the lookup; one aged exactly kDropSeconds can still match.
  for (auto it = links_.begin(); it != links_.end();) {
    it = now - it->second > kDropSeconds ? links_.erase(it) : std::next(it);
  }
  if (StringAt(info, "type") != "page" || !StringAt(info, "openerId").empty()) return false;
  auto dropped = links_.find(StringAt(info, "url"));
  if (dropped == links_.end()) return false;
  links_.erase(dropped);
  return true;
}

}  // namespace cef::chromium
