// The renderer health probe: after the owner's input, the poll tick sends a ping into the
// page's main frame ("nuv.health.ping"); a renderer that has not answered 3 s later is
// reported unresponsive ("page.responsive" false) once, and reported responsive again
// when a valid pong finally comes.
#pragma once

#include "engine/tabs/renderer_messages.h"

namespace nc {

struct Tab;

// How long a ping may go unanswered, and how long after input it is sent.
constexpr double kHealthPongWait = 3.0;
constexpr double kHealthPingDelay = 0.1;

// Starts a probe when the tab can have one and none is out.
void HealthArm(Tab& tab);
// The owner's input: arms a probe, or marks that input came while the ping was out.
void HealthInput(Tab& tab);
// Ends the probe; with `report`, a tab that was reported unresponsive is reported
// responsive again.
void HealthReset(Tab& tab, bool report);
// Reports a change of responsiveness (once per change).
void HealthSignal(Tab& tab, bool responsive);
// The poll tick's step for one tab: sends a due ping, reports an overdue pong.
void HealthUpkeep(Tab& tab);
// True while the tab has a probe out (the poll tick then runs fast).
bool HealthBusy(const Tab& tab);
// "nuv.health.pong" [token, pid] from the sending frame.
void HealthPong(Tab* tab, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                CefRefPtr<CefListValue> arguments);

// Registers the pong handler and the tab observer.
void InstallHealth();

}  // namespace nc
