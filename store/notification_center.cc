/*
 * Stores observers in a map keyed by token. Tokens count upwards, so walking the map gives
 * registration order. A post copies the matching callbacks under the mutex and runs them after
 * releasing it.
 */
#include "store/notification_center.h"

#include <vector>

namespace NuvStore {

NotificationCenter& NotificationCenter::local() {
  // Not deleted at exit, so code running during static destruction can still use it.
  static NotificationCenter* const center = new NotificationCenter;
  return *center;
}

uint64_t NotificationCenter::addObserver(std::string_view name, Observer observer) {
  std::lock_guard guard(mutex_);
  uint64_t token = next_++;
  observers_.emplace(token, Entry{std::string(name), std::move(observer)});
  return token;
}

void NotificationCenter::removeObserver(uint64_t token) {
  std::lock_guard guard(mutex_);
  observers_.erase(token);
}

void NotificationCenter::post(std::string_view name) {
  // Call outside the lock, so observers may change the observer list.
  std::vector<Observer> matching;
  {
    std::lock_guard guard(mutex_);
    for (const auto& [token, entry] : observers_) {
      if (entry.name == name) matching.push_back(entry.observer);
    }
  }
  // A copied observer still runs if an earlier one removes it; one added meanwhile waits for the
  // next post.
  for (const Observer& observer : matching) observer();
}

}  // namespace NuvStore
