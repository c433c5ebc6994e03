/*
 * Carries named notices between processes as signals on the D-Bus session bus. Each use of the
 * connection and of the subscription table is handed to the GLib thread through `invoke`, so the
 * state has no lock of its own. A matching signal leads to `deliver`, which passes the observer's
 * block on to the main queue.
 */
#include "platform/desktop/notification_center.h"

#include <gio/gio.h>

#include <map>
#include <mutex>

#include "platform/base/log.h"
#include "platform/desktop/glib_thread.h"
#include "platform/dispatch/dispatch.h"

namespace desktop {
namespace {

// Session bus state, touched only on the GLib thread.
struct Bus {
  // Set before the first attempt to connect, so a failure is logged once and not retried: the
  // process then goes without a bus for good.
  bool tried = false;
  GDBusConnection* connection = nullptr;
  NotificationCenter::Token next = 1;
  std::map<NotificationCenter::Token, guint> subscriptions;  // 0: no bus, nothing subscribed
};

Bus& bus() {
  static Bus* bus = new Bus();
  if (!bus->tried) {
    bus->tried = true;
    GError* error = nullptr;
    bus->connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus->connection) {
      base::Log(base::Level::kWarning, "distributed notifications: no session bus (%s)",
                error->message);
      g_clear_error(&error);
    } else {
      // The connection is the process's; losing the bus must not end the process.
      g_dbus_connection_set_exit_on_close(bus->connection, FALSE);
    }
  }
  return *bus;
}

// Posts a copy of the block, so a notice already queued can still run after its observer was
// removed and the original freed.
void deliver(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
             gpointer data) {
  dispatch::MainQueue::Post(*static_cast<std::function<void()>*>(data));
}

}  // namespace

DistributedNotificationCenter& DistributedNotificationCenter::shared() {
  static DistributedNotificationCenter* center = new DistributedNotificationCenter();
  return *center;
}

NotificationCenter::Token DistributedNotificationCenter::addObserver(std::string_view name,
                                                                     std::function<void()> block) {
  Token token = 0;
  std::string arg0(name);
  // The lambda fills `token` and reads `arg0` by reference, so this relies on `invoke` returning
  // only after the lambda has run.
  GlibThread::shared().invoke([&] {
    Bus& state = bus();
    token = state.next++;
    guint id = 0;
    if (state.connection) {
      // The null sender matches signals from any process, this one included. The heap copy of the
      // block belongs to the subscription, whose destroy callback deletes it.
      id = g_dbus_connection_signal_subscribe(
          state.connection, nullptr, kInterface, kSignal, kPath, arg0.c_str(),
          G_DBUS_SIGNAL_FLAGS_NONE, deliver, new std::function<void()>(std::move(block)),
          [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }
    state.subscriptions[token] = id;
  });
  return token;
}

void DistributedNotificationCenter::removeObserver(Token token) {
  GlibThread::shared().invoke([&] {
    Bus& state = bus();
    auto found = state.subscriptions.find(token);
    if (found == state.subscriptions.end()) return;
    if (found->second) g_dbus_connection_signal_unsubscribe(state.connection, found->second);
    state.subscriptions.erase(found);
  });
}

void DistributedNotificationCenter::post(std::string_view name) {
  std::string text(name);
  GlibThread::shared().invoke([&] {
    Bus& state = bus();
    if (!state.connection) return;
    g_dbus_connection_emit_signal(state.connection, nullptr, kPath, kInterface, kSignal,
                                  g_variant_new("(s)", text.c_str()), nullptr);
    // Emitting only queues the message; without the flush, a process that exits right after
    // posting could lose it.
    g_dbus_connection_flush_sync(state.connection, nullptr, nullptr);
  });
}

}  // namespace desktop
