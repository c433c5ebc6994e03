/*
 * Checks after owner input whether a tab's renderer still answers, and reports changes as
 * "page.responsive" events. HealthInput arms a probe, HealthUpkeep sends the ping and judges its
 * silence, and HealthPong or HealthReset ends it. TabHealth holds the state, and a non-empty token
 * means that a probe is out. The probe is tied to the frame and process id noted at arming, so an
 * answer from any other page state does not count.
 */
#include "engine/health/health_probe.h"

#include "store/uuid.h"

#include "engine/health/tab_health.h"
#include "engine/hosting/tab_hosting.h"
#include "engine/inspect/tab_inspect.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"
#include "engine/tabs/tab_registry.h"
#include "platform/cef/cef_process_message.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

// The developer tools pause the page at will: its silence says nothing then.
bool Inspected(const Tab& tab) { return !InspectOf(tab).devToolsPageKey.empty(); }

CefRefPtr<CefFrame> ValidMainFrame(const Tab& tab) {
  if (!tab.browser) return nullptr;
  CefRefPtr<CefFrame> frame = tab.browser->GetMainFrame();
  return frame && frame->IsValid() ? frame : nullptr;
}

// Sends no event, and leaves the ping and pong counters as they are.
void ClearProbe(TabHealth& health) {
  health.healthToken.clear();
  health.healthFrame.clear();
  health.healthPid = 0;
  health.healthDeadline = 0;
  health.pongDeadline = 0;
  health.again = false;
  health.sent = false;
  health.unresponsive = false;
}

// The probe no longer fits the tab: it closes, its renderer or main frame changed, or the
// developer tools inspect it.
bool ProbeStale(Tab& tab, const TabHealth& health) {
  if (tab.lifecycle.closing || !tab.browser || tab.renderer.rendererPid != health.healthPid ||
      Inspected(tab)) {
    return true;
  }
  CefRefPtr<CefFrame> main = ValidMainFrame(tab);
  return !main || main->GetIdentifier().ToString() != health.healthFrame;
}

// Needs a valid main frame; HealthUpkeep calls this right after ProbeStale has made sure of one.
void SendPing(Tab& tab, TabHealth& health) {
  CefRefPtr<CefProcessMessage> ping = CefProcessMessage::Create("nuv.health.ping");
  ping->GetArgumentList()->SetString(0, health.healthToken);
  ValidMainFrame(tab)->SendProcessMessage(PID_RENDERER, ping);
  health.sent = true;
  ++health.pings;
  health.pongDeadline = dispatch::SystemUptime() + kHealthPongWait;
}

class HealthTabObserver : public TabObserver {
 public:
  void OnOwnerInput(Tab& tab) override { HealthInput(tab); }
  // A new renderer has said nothing yet.
  void OnRendererChanged(Tab& tab) override { HealthReset(tab, true); }
  // A crash is reported by itself: the probe goes without an event.
  void OnRendererGone(int browserId) override {
    if (Tab* found = FindTabOfBrowser(browserId)) ClearProbe(HealthOf(*found));
  }
};

}  // namespace

void HealthArm(Tab& tab) {
  TabHealth& health = HealthOf(tab);
  if (tab.internal || tab.lifecycle.closing || !HostingOf(tab).visible || !tab.browser ||
      tab.renderer.rendererPid <= 0 || !health.healthToken.empty() || Inspected(tab)) {
    return;
  }
  CefRefPtr<CefFrame> main = ValidMainFrame(tab);
  if (!main) return;
  // A fresh token for each probe keeps a late pong to an earlier one from ending this one.
  health.healthToken = NuvStore::randomUUID();
  health.healthFrame = main->GetIdentifier().ToString();
  health.healthPid = tab.renderer.rendererPid;
  health.healthDeadline = dispatch::SystemUptime() + kHealthPingDelay;
  health.pongDeadline = 0;
  health.sent = false;
}

void HealthInput(Tab& tab) {
  TabHealth& health = HealthOf(tab);
  if (health.healthToken.empty()) {
    HealthArm(tab);
  } else if (health.sent) {
    // Input before the ping goes out is covered by that ping; input after it needs a probe of its
    // own, which HealthPong arms once this one is answered.
    health.again = true;
  }
}

void HealthReset(Tab& tab, bool report) {
  TabHealth& health = HealthOf(tab);
  // Must come before ClearProbe, which resets the flag tested here.
  if (report && health.unresponsive && !tab.internal && tab.renderer.rendererPid > 0) {
    Event("page.responsive", &tab,
          {{"responsive", true}, {"rendererPID", tab.renderer.rendererPid}});
  }
  ClearProbe(health);
}

void HealthSignal(Tab& tab, bool responsive) {
  TabHealth& health = HealthOf(tab);
  // Nothing has changed when the flag already agrees: with `responsive` false and `unresponsive`
  // true, both sides are true and no second event goes out.
  if (tab.internal || tab.renderer.rendererPid < 1 || health.unresponsive == !responsive) return;
  health.unresponsive = !responsive;
  Event("page.responsive", &tab,
        {{"responsive", responsive}, {"rendererPID", tab.renderer.rendererPid}});
}

void HealthUpkeep(Tab& tab) {
  TabHealth& health = HealthOf(tab);
  if (health.healthToken.empty()) return;
  if (ProbeStale(tab, health)) {
    HealthReset(tab, true);
    return;
  }
  // A hidden tab already reported unresponsive keeps its probe, so that a late pong can still
  // report it responsive.
  if (!HostingOf(tab).visible && !health.unresponsive) {
    ClearProbe(health);  // a hidden page may be throttled: no verdict, no event
    return;
  }
  // Armed at 10.0, the ping is due at 10.1; sent then, its pong is overdue from 13.1. The probe
  // stays out after the report, and HealthSignal ignores the repeats on later ticks.
  double now = dispatch::SystemUptime();
  if (!health.sent && now >= health.healthDeadline) {
    SendPing(tab, health);
  } else if (health.sent && now >= health.pongDeadline) {
    HealthSignal(tab, false);
  }
}

bool HealthBusy(const Tab& tab) { return !HealthOf(tab).healthToken.empty(); }

void HealthPong(Tab* tab, CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                CefRefPtr<CefListValue> arguments) {
  if (!tab || tab->lifecycle.closing || !tab->browser || !frame || !frame->IsValid() ||
      !frame->IsMain()) {
    return;
  }
  TabHealth& health = HealthOf(*tab);
  CefRefPtr<CefFrame> main = ValidMainFrame(*tab);
  // The pong must come from the frame noted at arming, which must still be the main frame, and
  // carry exactly a string token and an integer pid. Anything else is dropped and the probe goes
  // on waiting.
  if (!main || main->GetIdentifier().ToString() != health.healthFrame ||
      frame->GetIdentifier().ToString() != health.healthFrame || arguments->GetSize() != 2 ||
      arguments->GetType(0) != VTYPE_STRING || arguments->GetType(1) != VTYPE_INT ||
      health.healthToken.empty() || arguments->GetString(0).ToString() != health.healthToken) {
    return;
  }
  int pid = arguments->GetInt(1);
  if (pid != health.healthPid || pid != tab->renderer.rendererPid) return;
  ++health.pongs;
  // Read before HealthReset, which clears it.
  bool again = health.again;
  HealthReset(*tab, true);
  if (again) HealthArm(*tab);
}

void InstallHealth() {
  // Static, because the observer is registered by address and must outlive this call.
  static HealthTabObserver observer;
  AddTabObserver(&observer);
  RegisterRendererMessage("nuv.health.pong", HealthPong);
}

}  // namespace nc
