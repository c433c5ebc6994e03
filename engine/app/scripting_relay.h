// The relay of the desktop's requests to the engine. On Linux an application is asked to
// come forward, open files and URLs, or run an action through the session bus interface
// org.freedesktop.Application. NuvCore serves that interface on its own bus connection
// and passes every request on to the owner app (the connection that owns the engine's
// bundle identifier on the bus and runs as the engine's parent), returning the owner's
// answer or error to the sender:
//   Activate        the engine became active: activation goes back to the owner app;
//   Open            passed on, with its URIs and platform data;
//   ActivateAction  passed on, except "quit", which shuts the engine down.
// Requests arrive on the GLib thread; the relay never blocks the main thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace nc {

// What decides whether the relay is installed, read from the running engine.
struct RelaySetup {
  std::string bundleIdentifier;   // the main bundle's "CFBundleIdentifier"
  bool scriptingEnabled = false;  // the main bundle's "NSAppleScriptEnabled" is true
  pid_t ownerPid = 0;             // the engine's parent process
};

// The setup of this process: its bundle's Info.plist and its parent.
RelaySetup CurrentRelaySetup();

// Installs the relay for `setup` in the background, once: nothing is served when there is
// no session bus, no identifier, scripting is not enabled, or the bus name of the
// identifier is not owned by `setup.ownerPid`. `quit` runs on the main queue when the
// desktop asks the engine to quit. The probe trace channel (NUV_PROBE) says what was
// registered.
void InstallScriptingRelay(const RelaySetup& setup, std::function<void()> quit);

// The object path of the interface for a bundle identifier: "/" and its dots as slashes.
std::string RelayObjectPath(const std::string& bundleIdentifier);

}  // namespace nc
