/*
 * Tests when the engine may be the active application and how its scripting relay passes desktop
 * requests to the owner app. The activation tests build windows in this process and ask the policy
 * about them. The relay tests start a private session bus, put a fake owner on it from a second
 * thread, then call the engine from a third connection as the desktop would. Calls the owner
 * receives are recorded in a list guarded by a mutex, and the tests read copies of it. The bus
 * address has to be in the environment before anything here opens the session bus, so the suite
 * set-up does that first.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/app/activation.h"
#include "engine/app/scripting_relay.h"
#include "platform/appkit/application.h"
#include "platform/appkit/window.h"
#include "platform/desktop/glib_thread.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

// Each row makes one window and gives the expected answer in `ownWindow`, which all the checks
// share. An ordinary window counts when it is visible, not fully transparent and takes the mouse,
// so an alpha of 0.01 is enough. The save and open panels count even before they are shown, and
// the open panel does so although it ignores the mouse.
TEST(Activation, OnlyAWindowThatIsReallyUpKeepsTheEngineActive) {
  struct Case {
    const char* name;
    const char* className;
    bool visible;
    double alpha;
    bool ignoresMouse;
    bool ownWindow;
  } cases[] = {
      {"hidden page window", "NSWindow", false, 1, false, false},
      {"visible but mouse-transparent", "NSWindow", true, 1, true, false},
      {"visible but fully transparent", "NSWindow", true, 0, false, false},
      {"barely visible and takes the mouse", "NSWindow", true, 0.01, false, true},
      {"save panel not yet shown", "NSSavePanel", false, 1, false, true},
      {"open panel not yet shown", "NSOpenPanel", false, 1, true, true},
  };
  // No window has been made yet, so this is the baseline that the rows start from.
  EXPECT_FALSE(ShowsOwnWindow());
  for (const Case& c : cases) {
    auto window = NSWindow::Create(c.className, {{0, 0}, {100, 100}}, NSWindowStyleMaskTitled);
    window->setAlphaValue(c.alpha);
    window->setIgnoresMouseEvents(c.ignoresMouse);
    if (c.visible) window->orderFront();
    EXPECT_EQ(ShowsOwnWindow(), c.ownWindow) << c.name;
    EXPECT_EQ(ActivationAllowed("activate"), c.ownWindow) << c.name;

    // Active without a window of its own: activation goes to the owner.
    NSApplication::shared().setActive(true);
    // The callback stands for the owner taking the activation. It must run exactly when the engine
    // has no window of its own, and since it returns true the engine must then end up inactive.
    bool asked = false;
    HandActivationBack("became active", [&] {
      asked = true;
      return true;
    });
    EXPECT_EQ(asked, !c.ownWindow) << c.name;
    EXPECT_EQ(NSApplication::shared().isActive(), c.ownWindow) << c.name;
    // Resets the shared application and hides the window, so that one row cannot influence the
    // next.
    NSApplication::shared().setActive(false);
    window->orderOut();
  }
}

TEST(Activation, AnInactiveEngineHasNothingToHandBack) {
  NSApplication::shared().setActive(false);
  bool asked = false;
  // The callback would report success if it were called, so `asked` staying false shows that the
  // inactive state alone stops the hand-back.
  HandActivationBack("still active", [&] { return asked = true; });
  EXPECT_FALSE(asked);
}

TEST(ScriptingRelay, ObjectPathFollowsTheBundleIdentifier) {
  EXPECT_EQ(RelayObjectPath("app.nuv.NuvCore"), "/app/nuv/NuvCore");
  // D-Bus object paths allow only letters, digits and underscores between slashes, so the hyphen
  // and the space both become underscores while each dot becomes a slash.
  EXPECT_EQ(RelayObjectPath("app.nuv-beta.Nuv Core"), "/app/nuv_beta/Nuv_Core");
}

// A private session bus, and the owner app on it: a connection of its own that owns the
// bundle identifier, serves org.freedesktop.Application on a thread of its own and
// records what reaches it.
class RelayBus : public testing::Test {
 protected:
  static constexpr const char* kIdentifier = "app.nuv.test.NuvCore";

  static void SetUpTestSuite() {
    // The process id in the folder name keeps test runs that overlap from sharing a bus socket or
    // configuration.
    folder_ = new std::string(std::filesystem::temp_directory_path() /
                              ("nuv-relay-" + std::to_string(getpid())));
    std::filesystem::create_directories(*folder_);
    std::ofstream(*folder_ + "/bus.conf")
        << "<busconfig><type>session</type><listen>unix:path=" << *folder_
        << "/bus</listen><auth>EXTERNAL</auth><policy context='default'>"
           "<allow send_destination='*' eavesdrop='true'/><allow eavesdrop='true'/>"
           "<allow own='*'/></policy></busconfig>";
    daemon_ = fork();
    if (daemon_ == 0) {
      std::string config = "--config-file=" + *folder_ + "/bus.conf";
      execl("/usr/bin/dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", nullptr);
      // Reached only if execl fails. _exit ends the child at once, without running the test
      // program's exit handlers or flushing its copied buffers a second time.
      _exit(127);
    }
    // The daemon creates the socket some time after the fork. Waits up to 200 times 10 ms, about 2
    // seconds, for it to appear.
    for (int i = 0; i < 200 && !std::filesystem::exists(*folder_ + "/bus"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Before anything in this process asks for the session bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + *folder_ + "/bus").c_str(), 1);
    StartOwner();
  }
  static void TearDownTestSuite() {
    // The wait after the signal reaps the child and makes sure the daemon has ended before its
    // folder is removed.
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
    std::filesystem::remove_all(*folder_);
  }

  // Opens a new connection at every call, unlike g_bus_get_sync, which shares one per process. The
  // owner and the sender therefore have bus names different from the engine's.
  static GDBusConnection* Connect() {
    return g_dbus_connection_new_for_address_sync(
        getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

  // Returns only when the owner has asked for its name and registered its object, so a test can
  // call straight away. The thread is detached and its loop runs until the process ends.
  static void StartOwner() {
    std::atomic<bool> ready{false};
    std::thread([&ready] {
      GMainContext* context = g_main_context_new();
      // GDBus delivers an object's method calls in the context that was the thread default at
      // registration. Without this push they would go to the global default context, which this
      // thread's loop does not run.
      g_main_context_push_thread_default(context);
      GDBusConnection* owner = Connect();
      GVariant* taken = g_dbus_connection_call_sync(
          owner, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", kIdentifier, 4u), nullptr, G_DBUS_CALL_FLAGS_NONE,
          -1, nullptr, nullptr);
      if (taken) g_variant_unref(taken);
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.Application'>"
          "<method name='Activate'><arg type='a{sv}' direction='in'/></method>"
          "<method name='Open'><arg type='as' direction='in'/><arg type='a{sv}' "
          "direction='in'/></method>"
          "<method name='ActivateAction'><arg type='s' direction='in'/><arg type='av' "
          "direction='in'/><arg type='a{sv}' direction='in'/></method>"
          "</interface></node>",
          nullptr);
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
            gchar* text = g_variant_print(parameters, FALSE);
            {
              std::lock_guard<std::mutex> lock(mutex_);
              calls_.push_back(std::string(method) + " " + text);
            }
            g_free(text);
            // `action` stays null for Activate and Open. Only ActivateAction has a string as its
            // first argument, and "&s" borrows it from `parameters`, so it is not freed.
            const gchar* action = nullptr;
            if (std::string(method) == "ActivateAction") {
              g_variant_get_child(parameters, 0, "&s", &action);
            }
            if (action && std::string(action) == "refuse") {
              g_dbus_method_invocation_return_dbus_error(invocation, "org.test.Refused",
                                                         "the owner said no");
            } else {
              // A null value sends an empty reply, which the caller sees as success.
              g_dbus_method_invocation_return_value(invocation, nullptr);
            }
          },
          nullptr,
          nullptr,
          {}};
      g_dbus_connection_register_object(owner, RelayObjectPath(kIdentifier).c_str(),
                                        node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
      // `ready` lives on the stack of StartOwner, so this must be the thread's last use of it: the
      // waiting function may return at once.
      ready = true;
      GMainLoop* loop = g_main_loop_new(context, FALSE);
      g_main_loop_run(loop);
    }).detach();
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // Copies the list under the lock, because the owner's thread may add to it while a test is
  // reading.
  static std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // Looks for a recorded call that begins with `start`, for up to 500 turns of 10 ms, about 5
  // seconds. It runs the main queue between looks, so work that the relay posts there can proceed.
  static bool WaitCall(const std::string& start) {
    for (int turn = 0; turn < 500; ++turn) {
      for (const std::string& call : Calls()) {
        if (call.rfind(start, 0) == 0) return true;
      }
      dispatch::MainQueue::RunOnce();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Calls the engine's relay as the desktop would: the engine's own bus connection.
  static std::string CallEngine(const char* method, GVariant* parameters) {
    // Returns "" on success, else the D-Bus error name, or the plain message when the error did
    // not come from the bus. This thread blocks for up to 5000 ms without running the main queue,
    // so the relay has to answer from another thread.
    static GDBusConnection* sender = Connect();
    GDBusConnection* engine = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GError* error = nullptr;
    // Addresses the engine by its unique name, because the bundle identifier on this bus belongs
    // to the fake owner.
    GVariant* reply = g_dbus_connection_call_sync(
        sender, g_dbus_connection_get_unique_name(engine), RelayObjectPath(kIdentifier).c_str(),
        "org.freedesktop.Application", method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &error);
    g_object_unref(engine);
    if (reply) {
      g_variant_unref(reply);
      return "";
    }
    std::string name = g_dbus_error_get_remote_error(error) ?: error->message;
    g_error_free(error);
    return name;
  }
  // Lets the relay's set-up, which runs on the GLib thread, finish.
  static void Settle() {
    desktop::GlibThread::shared().invoke([] {});
  }

  static std::string* folder_;
  static pid_t daemon_;
  static std::mutex mutex_;
  static std::vector<std::string> calls_;
};
std::string* RelayBus::folder_;
pid_t RelayBus::daemon_ = 0;
std::mutex RelayBus::mutex_;
std::vector<std::string> RelayBus::calls_;

TEST_F(RelayBus, RequestsGoOnToTheOwnerAndQuitShutsTheEngineDown) {
  // The callback sets this from the main queue, so it can only change while the test turns that
  // queue.
  bool quit = false;
  // Not the engine's parent, or scripting not enabled: nothing is served.
  InstallScriptingRelay({kIdentifier, true, getpid() + 100000}, [&] { quit = true; });
  // The third field is the expected parent process. Here it matches and scripting is off, while
  // the call before has scripting on and a process that does not match.
  InstallScriptingRelay({kIdentifier, false, getpid()}, [&] { quit = true; });
  Settle();
  // With no object registered at the relay's path, GDBus itself answers UnknownMethod.
  EXPECT_EQ(CallEngine("Open", g_variant_new_parsed("(['https://example.org/'], @a{sv} {})")),
            "org.freedesktop.DBus.Error.UnknownMethod");

  InstallScriptingRelay({kIdentifier, true, getpid()}, [&] { quit = true; });
  Settle();
  // Open: the owner gets the URIs and platform data, the sender the owner's answer.
  EXPECT_EQ(
      CallEngine("Open", g_variant_new_parsed("(['https://example.org/a', 'file:///tmp/b.html'], "
                                              "{'desktop-startup-id': <'x1'>})")),
      "");
  EXPECT_TRUE(
      WaitCall("Open (['https://example.org/a', 'file:///tmp/b.html'], "
               "{'desktop-startup-id': <'x1'>})"));
  // An action the owner refuses: its error comes back to the sender.
  EXPECT_EQ(CallEngine("ActivateAction", g_variant_new_parsed("('refuse', @av [], @a{sv} {})")),
            "org.test.Refused");
  // Activation goes back to the owner app.
  EXPECT_EQ(CallEngine("Activate", g_variant_new_parsed("({'activation-token': <'t'>},)")), "");
  EXPECT_TRUE(WaitCall("Activate ({'activation-token': <'t'>},)"));
  EXPECT_FALSE(NSApplication::shared().isActive());
  // Quit is never passed on: it shuts the engine down.
  EXPECT_EQ(CallEngine("ActivateAction", g_variant_new_parsed("('quit', @av [], @a{sv} {})")), "");
  // The reply to quit may arrive before the callback has run, so the main queue is turned for up
  // to 200 times 5 ms, about 1 second.
  for (int turn = 0; turn < 200 && !quit; ++turn) {
    dispatch::MainQueue::RunOnce();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(quit);
  // The owner records every call that reaches it, so no recorded text may contain the quit action.
  for (const std::string& call : Calls()) EXPECT_EQ(call.find("'quit'"), std::string::npos);
}

}  // namespace
}  // namespace nc
