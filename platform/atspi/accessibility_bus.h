// The desktop's accessibility bus beside a program's own session bus. at-spi-bus-launcher
// starts the bus (and its registry) and announces it on the session bus as org.a11y.Bus;
// applications on that session bus then publish their interface there, where BusTree
// reads it. The launcher runs in a private runtime folder, so that parallel programs
// never share a bus socket, and in a process group of its own, which Stop ends whole.
#pragma once

#include <sys/types.h>

#include <string>

namespace atspi {

// Where Debian's at-spi2-core puts the launcher.
constexpr const char* kBusLauncher = "/usr/libexec/at-spi-bus-launcher";

class AccessibilityBus {
 public:
  AccessibilityBus() = default;
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;
  ~AccessibilityBus() { Stop(); }

  // Starts the launcher on `session_bus` and waits until the bus is announced there.
  // False with `error` set when it cannot; nothing is left running then.
  bool Start(const std::string& session_bus, std::string* error);
  // Ends the launcher, the bus and the registry.
  void Stop();
  bool running() const { return launcher_ > 0; }

 private:
  pid_t launcher_ = -1;
  std::string folder_;
};

}  // namespace atspi
