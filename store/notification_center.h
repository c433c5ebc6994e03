// The process's local notification center: named notices without payload, delivered
// synchronously on the posting thread to every observer of that name.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace NuvStore {

class NotificationCenter {
 public:
  using Observer = std::function<void()>;

  // The process's default center.
  static NotificationCenter& local();

  // Registers `observer` for `name`; returns a token for removeObserver.
  uint64_t addObserver(std::string_view name, Observer observer);
  void removeObserver(uint64_t token);
  // Calls every observer of `name`, in registration order, on this thread. Observers
  // may add or remove observers while they run.
  void post(std::string_view name);

 private:
  struct Entry {
    std::string name;
    Observer observer;
  };
  std::mutex mutex_;
  uint64_t next_ = 1;
  std::map<uint64_t, Entry> observers_;
};

}  // namespace NuvStore
