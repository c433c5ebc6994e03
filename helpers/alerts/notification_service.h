// The desktop's notification service (org.freedesktop.Notifications) as Chromium on
// Linux uses it, served by NuvCore Helper (Alerts) on the engine's private bus. Nothing
// is shown: each Notify and CloseNotification becomes a delivery to or a removal from
// the helper's notice center, whose forwarder sends it to NuvCore; the owner's answers
// come back as the service's ActionInvoked and NotificationClosed signals.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

namespace alerts {

class NotificationService {
 public:
  // Registers the service object on `bus`; the caller owns the well-known name.
  explicit NotificationService(GDBusConnection* bus);
  ~NotificationService();

  // One answered toast from NuvCore: a click, a button or a dismissal.
  void Answer(const nlohmann::json& toast);

 private:
  static void OnCall(GDBusConnection*, const char* sender, const char* path, const char* interface,
                     const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                     gpointer self);
  void Notify(const char* sender, GVariant* parameters, GDBusMethodInvocation* invocation);
  void Close(uint32_t id);
  void Emit(const std::string& destination, const char* signal, GVariant* arguments);

  GDBusConnection* bus_;
  unsigned registration_ = 0;
  uint32_t lastId_ = 0;
  std::map<uint32_t, std::string> senders_;  // notification id -> the client's bus name
};

}  // namespace alerts
