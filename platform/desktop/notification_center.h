// Distributed notifications: named notices without payload that any process of the
// user's session may post and observe.
//
// They travel as a D-Bus signal on the session bus: a notice named N is the signal
// "Posted" of the interface "app.nuv.Notifications" on the object path
// "/app/nuv/Notifications", with N as its one string argument. Observers receive the
// notices of their name on the main queue. Without a session bus nothing is delivered
// and posting does nothing. From a shell:
//   dbus-send --session --type=signal /app/nuv/Notifications app.nuv.Notifications.Posted
//   string:NAME
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace desktop {

// What observers of notices rely on; tests give their own.
class NotificationCenter {
 public:
  using Token = uint64_t;
  virtual ~NotificationCenter() = default;
  // Registers `block` for notices named `name`; it runs on the main queue.
  virtual Token addObserver(std::string_view name, std::function<void()> block) = 0;
  virtual void removeObserver(Token token) = 0;
  virtual void post(std::string_view name) = 0;
};

class DistributedNotificationCenter final : public NotificationCenter {
 public:
  static DistributedNotificationCenter& shared();

  static constexpr const char* kPath = "/app/nuv/Notifications";
  static constexpr const char* kInterface = "app.nuv.Notifications";
  static constexpr const char* kSignal = "Posted";

  Token addObserver(std::string_view name, std::function<void()> block) override;
  void removeObserver(Token token) override;
  // Sends the notice and waits until it left this process.
  void post(std::string_view name) override;

 private:
  DistributedNotificationCenter() = default;
};

}  // namespace desktop
