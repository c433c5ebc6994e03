/*
 * Exports a D-Bus object on the session bus that stands in for the owner app: it takes activation,
 * open and action requests and passes them to the owner's own object. Setup is read from the
 * bundle and the parent process, then Install runs on the GLib thread, where it finds the owner's
 * connection and fills `relay` once. The D-Bus callbacks depend on that pointer being set and stay
 * on the GLib thread; work for the application or the shutdown is posted to the main queue.
 */
#include "engine/app/scripting_relay.h"

#include <gio/gio.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "engine/app/activation.h"
#include "platform/appkit/application.h"
#include "platform/base/log.h"
#include "platform/desktop/glib_thread.h"
#include "platform/dispatch/dispatch.h"
#include "store/main_bundle.h"

namespace nc {
namespace {

constexpr const char* kInterface = "org.freedesktop.Application";
// GDBus checks incoming arguments against these signatures before calling the handler, which is
// why MethodCall can read the first argument of ActivateAction as a string without testing its
// type.
constexpr const char* kInterfaceXml =
    "<node><interface name='org.freedesktop.Application'>"
    "<method name='Activate'><arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "<method name='Open'><arg type='as' name='uris' direction='in'/>"
    "<arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "<method name='ActivateAction'><arg type='s' name='action_name' direction='in'/>"
    "<arg type='av' name='parameter' direction='in'/>"
    "<arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "</interface></node>";
// The requests the relay serves: Activate, Open and ActivateAction.
constexpr unsigned long kRelayedCommands = 3;

// The one relay of the process; GLib thread only, never released.
struct Relay {
  GDBusConnection* bus = nullptr;
  std::string owner;  // the owner app's unique bus name
  pid_t ownerPid = 0;
  // Serves both ways: the object registered here and the object called on the owner share this
  // path.
  std::string path;
  std::function<void()> quit;
};
Relay* relay = nullptr;

// Runs `task` on the GLib thread without waiting for it.
void OnGlibThread(std::function<void()> task) {
  // The C interface carries one pointer, so the task moves to the heap. The destroy callback frees
  // it once the source is removed, after its single run.
  auto* held = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      desktop::GlibThread::shared().context(), G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A call to the bus itself; null (with nothing left to free) when it fails.
GVariant* AskBus(GDBusConnection* bus, const char* method, GVariant* parameters,
                 const char* replyType) {
  // Blocks the GLib thread for up to 2000 ms. The call consumes the floating `parameters`, and a
  // reply of another type than `replyType` counts as a failure. The caller must unref a non-null
  // reply.
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      parameters, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  g_clear_error(&error);
  return reply;
}

// The unique name that owns `name` when it runs as process `pid`; empty otherwise.
std::string OwnerConnection(GDBusConnection* bus, const std::string& name, pid_t pid) {
  GVariant* owner = AskBus(bus, "GetNameOwner", g_variant_new("(s)", name.c_str()), "(s)");
  if (!owner) return "";
  const gchar* unique = nullptr;
  g_variant_get(owner, "(&s)", &unique);
  // `unique` points into the reply, so it is copied before the unref.
  std::string connection = unique;
  g_variant_unref(owner);
  GVariant* process =
      AskBus(bus, "GetConnectionUnixProcessID", g_variant_new("(s)", connection.c_str()), "(u)");
  if (!process) return "";
  guint32 found = 0;
  g_variant_get(process, "(u)", &found);
  g_variant_unref(process);
  // The name alone is not enough: if 4321 is expected and the bus reports 4400, the result is
  // empty and no relay is installed.
  return static_cast<pid_t>(found) == pid ? connection : "";
}

// Passes a request on to the owner app and its answer, or error, back to the sender.
void PassOn(GDBusMethodInvocation* invocation, const char* method, GVariant* parameters) {
  // The sender waits while this runs asynchronously. The invocation travels as user data, and
  // whichever return call the callback makes consumes it, so each path must make exactly one.
  g_dbus_connection_call(
      relay->bus, relay->owner.c_str(), relay->path.c_str(), kInterface, method, parameters,
      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* invocation = static_cast<GDBusMethodInvocation*>(data);
        GError* error = nullptr;
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!answer) {
          // The owner's own error name and text, as the owner gave them.
          gchar* remote = g_dbus_error_get_remote_error(error);
          // The remote name has to be read before this, because stripping removes it from the
          // message text. Without a remote name the failure arose locally and goes back as a plain
          // GError.
          g_dbus_error_strip_remote_error(error);
          if (remote) {
            g_dbus_method_invocation_return_dbus_error(invocation, remote, error->message);
          } else {
            g_dbus_method_invocation_return_gerror(invocation, error);
          }
          g_free(remote);
          g_error_free(error);
          return;
        }
        g_dbus_method_invocation_return_value(invocation, answer);
        g_variant_unref(answer);
      },
      invocation);
}

// The desktop made the engine the active application: activation goes back to the owner.
void BecameActive(GVariant* parameters) {
  // The caller's reference ends with the method call, so the main-queue task holds its own. The
  // hop back to the GLib thread takes another, since that task may run after this one is dropped.
  GVariant* kept = g_variant_ref(parameters);
  dispatch::MainQueue::Post([kept] {
    NSApplication::shared().setActive(true);
    HandActivationBack("became active", [kept] {
      g_variant_ref(kept);
      OnGlibThread([kept] {
        g_dbus_connection_call(relay->bus, relay->owner.c_str(), relay->path.c_str(), kInterface,
                               "Activate", kept, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                               nullptr, nullptr);
        g_variant_unref(kept);
      });
      return true;
    });
    g_variant_unref(kept);
  });
}

void MethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  std::string name = method;
  if (name == "Activate") {
    BecameActive(parameters);
    // The sender is answered at once, without waiting for the handover to the owner.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (name == "ActivateAction") {
    const gchar* action = nullptr;
    g_variant_get_child(parameters, 0, "&s", &action);
    // Quitting is the engine's own business: the orderly shutdown, never passed on.
    if (std::string(action) == "quit") {
      // Answered before the shutdown is posted, so the sender does not depend on its progress.
      // Other actions fall through to PassOn.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      dispatch::MainQueue::Post(relay->quit);
      return;
    }
  }
  PassOn(invocation, method, parameters);
}

void Install(const RelaySetup& setup, std::function<void()> quit) {
  // A repeated call changes nothing once a relay exists.
  if (relay || setup.bundleIdentifier.empty() || !setup.scriptingEnabled) return;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return;
  }
  // By default GLib ends the process when the shared bus connection closes; the engine is to
  // outlive the bus.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  std::string owner = OwnerConnection(bus, setup.bundleIdentifier, setup.ownerPid);
  if (owner.empty()) return;
  auto made = std::make_unique<Relay>();
  made->bus = bus;
  made->owner = owner;
  made->ownerPid = setup.ownerPid;
  made->path = RelayObjectPath(setup.bundleIdentifier);
  made->quit = std::move(quit);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaceXml, nullptr);
  static const GDBusInterfaceVTable vtable = {MethodCall, nullptr, nullptr, {}};
  guint id = g_dbus_connection_register_object(bus, made->path.c_str(), node->interfaces[0],
                                               &vtable, nullptr, nullptr, &error);
  g_dbus_node_info_unref(node);
  if (id == 0) {
    g_clear_error(&error);
    return;
  }
  // Set only after registration succeeds, so a failed attempt leaves it null and a later Install
  // can try again.
  relay = made.release();
  base::Trace(base::Channel::kProbe,
              "NuvCore passes %lu scripting commands to Nuv (pid %d), open and open location "
              "among them",
              kRelayedCommands, static_cast<int>(relay->ownerPid));
}

}  // namespace

RelaySetup CurrentRelaySetup() {
  const NuvStore::MainBundle& bundle = NuvStore::MainBundle::get();
  RelaySetup setup;
  setup.bundleIdentifier = bundle.identifier().value_or("");
  std::optional<NuvStore::Value> scripting = bundle.info("NSAppleScriptEnabled");
  // A missing entry, a value that is not a boolean and false all leave the relay off.
  setup.scriptingEnabled = scripting && scripting->get<bool>() && *scripting->get<bool>();
  setup.ownerPid = getppid();
  return setup;
}

void InstallScriptingRelay(const RelaySetup& setup, std::function<void()> quit) {
  OnGlibThread([setup, quit = std::move(quit)] { Install(setup, quit); });
}

// Dots become path separators and other characters outside letters and digits become underscores:
// "org.example.My-App" gives "/org/example/My_App".
std::string RelayObjectPath(const std::string& bundleIdentifier) {
  std::string path = "/";
  for (char c : bundleIdentifier) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    path += c == '.' ? '/' : plain ? c : '_';
  }
  return path;
}

}  // namespace nc
