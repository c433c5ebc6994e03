// NuvCore Helper (Alerts): serves the desktop's notification service to the engine's
// Chromium on the engine's private bus and forwards every notification to NuvCore.
//
//   NuvCore Helper (Alerts) --nuv-notices=NAME
//
// NuvCore starts it with DBUS_SESSION_BUS_ADDRESS naming its bus. Status 1 when it
// cannot serve (no name, no bus, the service's name taken); 2 for arguments it does not
// know.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "engine/notice_center/notice_center.h"
#include "engine/notice_center/notice_link.h"
#include "helpers/alerts/engine_link.h"
#include "helpers/alerts/notification_service.h"
#include "platform/base/log.h"

namespace {

constexpr char kServiceName[] = "org.freedesktop.Notifications";

struct Helper {
  GMainLoop* loop = nullptr;
  std::unique_ptr<alerts::EngineLink> link;
  std::unique_ptr<alerts::NotificationService> service;
  int status = 0;
};

int Fail(const char* message) {
  base::Log(base::Level::kError, "NuvCore helper: %s", message);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name;
  bool named = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (!strcmp(argument, "--help")) {
      printf(
          "usage: NuvCore Helper (Alerts) --nuv-notices=NAME\n"
          "Serves web notifications of the engine's Chromium and forwards them to NuvCore.\n");
      return 0;
    }
    if (!strcmp(argument, "--version")) {
      printf("NuvCore Helper (Alerts) %s\n", NUV_VERSION);
      return 0;
    }
    if (!strncmp(argument, "--nuv-notices=", 14)) {
      name = argument + 14;  // a later one replaces an earlier one
      named = true;
      continue;
    }
    base::Log(base::Level::kError, "NuvCore helper: unknown argument %s", argument);
    return 2;
  }
  if (!named || name.empty() || name.size() > nc::notices::kNameLimit)
    return Fail("no notice service name");

  Helper helper;
  helper.loop = g_main_loop_new(nullptr, FALSE);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    base::Log(base::Level::kError, "NuvCore helper: no session bus: %s",
              error ? error->message : "unknown");
    return 1;
  }
  helper.service = std::make_unique<alerts::NotificationService>(bus);
  helper.link = std::make_unique<alerts::EngineLink>(
      name, [&helper](const nlohmann::json& toast) { helper.service->Answer(toast); });
  nc::notices::Install([&helper](const nlohmann::json& notice) { helper.link->Send(notice); },
                       false);

  g_bus_own_name_on_connection(
      bus, kServiceName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const char*, gpointer data) {
        // Serving: link up with NuvCore, which waits for this before starting Chromium.
        static_cast<Helper*>(data)->link->Connect();
      },
      [](GDBusConnection*, const char*, gpointer data) {
        auto* helper = static_cast<Helper*>(data);
        base::Log(base::Level::kError,
                  "NuvCore helper: the notification service's name is not ours");
        helper->status = 1;
        g_main_loop_quit(helper->loop);
      },
      &helper, nullptr);
  auto quit = [](gpointer data) -> gboolean {
    g_main_loop_quit(static_cast<Helper*>(data)->loop);
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGTERM, quit, &helper);
  g_unix_signal_add(SIGINT, quit, &helper);
  g_main_loop_run(helper.loop);

  nc::notices::Install(nullptr, false);
  helper.link.reset();
  helper.service.reset();
  g_object_unref(bus);
  g_main_loop_unref(helper.loop);
  return helper.status;
}
