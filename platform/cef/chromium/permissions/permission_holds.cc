/*
 * Keeps one entry per origin in origins_ for as long as a granted call of it runs. Hold creates
 * the entry on first use and counts calls, DeferReset and DropReset change the resets parked in
 * it, and the Release that brings the count to zero hands them out and erases it.
 */
#include "platform/cef/chromium/permissions/permission_holds.h"

#include <algorithm>

namespace cef::chromium {

void PermissionHolds::Hold(const std::string& origin) { ++origins_[origin].calls; }

std::vector<nlohmann::json> PermissionHolds::Release(const std::string& origin) {
  auto found = origins_.find(origin);
  if (found == origins_.end()) return {};
  // After two Holds the first Release goes from 2 to 1 and returns nothing; the second reaches 0
  // and returns the resets.
  if (--found->second.calls > 0) return {};
  std::vector<nlohmann::json> resets = std::move(found->second.resets);
  origins_.erase(found);
  return resets;
}

bool PermissionHolds::DeferReset(const std::string& origin,
                                 const std::vector<nlohmann::json>& descriptors) {
  auto found = origins_.find(origin);
  // With false nothing was stored.
  if (found == origins_.end()) return false;
  for (const nlohmann::json& descriptor : descriptors) {
    std::vector<nlohmann::json>& resets = found->second.resets;
    if (std::find(resets.begin(), resets.end(), descriptor) == resets.end())
      resets.push_back(descriptor);
  }
  return true;
}

void PermissionHolds::DropReset(const std::string& origin,
                                const std::vector<nlohmann::json>& descriptors) {
  auto found = origins_.find(origin);
  if (found == origins_.end()) return;
  std::vector<nlohmann::json>& resets = found->second.resets;
  for (const nlohmann::json& descriptor : descriptors)
    resets.erase(std::remove(resets.begin(), resets.end(), descriptor), resets.end());
}

}  // namespace cef::chromium
