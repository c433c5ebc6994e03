/*
 * Drops starts older than the window before counting, and latches into a refusing state once a
 * fourth falls inside it.
 */
#include "platform/cef/chromium/profiles/restart_budget.h"

namespace cef::chromium {

RestartBudget::Try RestartBudget::Take(double now) {
  if (lost_) return Try::kLost;
  while (!starts_.empty() && now - starts_.front() > kWindowSeconds) starts_.pop_front();
  if (starts_.size() >= kMaxRestarts) {
    lost_ = true;
    return Try::kExhausted;
  }
  starts_.push_back(now);
  return Try::kGranted;
}

}  // namespace cef::chromium
