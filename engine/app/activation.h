// NuvCore is never the user's front application unless one of its own windows is really
// up: the owner app shows the engine's pages in its own windows. A request to activate the
// engine is refused while no such window is shown, and when the engine was made active
// anyway, activation goes back to the owner app.
//
// On Linux the desktop activates an application through its org.freedesktop.Application
// interface; the scripting relay (scripting_relay.h) receives that for the engine and
// hands activation back here. Every decision is traced on the probe channel (NUV_PROBE, see
// platform/base/log.h).
#pragma once

#include <functional>
#include <string>

namespace nc {

// True when any window of the engine is an open or save panel (shown or not), or is
// visible, not fully transparent and takes the mouse.
bool ShowsOwnWindow();

// An activation request ("activate", "activateIgnoringOtherApps"): true when it may go
// ahead; refused otherwise, with a probe line.
bool ActivationAllowed(const char* request);

// Gives activation back to the owner app unless the engine shows a window of its own.
// `activateOwner` asks the owner app to come to the front; it returns false when the
// owner cannot be reached, in which case the engine simply stops being active.
void HandActivationBack(const char* reason, const std::function<bool()>& activateOwner);

}  // namespace nc
