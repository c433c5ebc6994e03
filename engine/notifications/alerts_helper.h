// Starts NuvCore Helper (Alerts) beside the engine's Chromium. Chromium on Linux hands
// web notifications to the desktop's notification service on the session bus, so the
// engine gives its Chromium a message bus of its own (a private dbus-daemon that only
// this user can reach and that activates no services) and runs the alerts helper on it
// as that service. The helper is the engine's child and talks to the notice receiver;
// a helper that ends is started again, on the same bus, a few times.
#pragma once

#include <string>

namespace nc {

// Starts the bus and the helper of the bundle, handing it `noticeName`, and waits
// briefly for the helper to link up. Returns the bus address to give Chromium, or ""
// when there is no bus (nothing then reaches the owner; the reason is logged).
std::string StartAlertsHelper(const std::string& bundle, const std::string& noticeName);
// Ends the helper and the bus (at shutdown).
void StopAlertsHelper();

}  // namespace nc
