/*
 * Ties the DevTools side of a tab to the tab's life: a bound tab gets a message observer, an
 * attached one gets page events enabled, and a crash or close cancels the commands still waiting
 * for that browser.
 */
#include "engine/devtools/install.h"

#include "engine/devtools/cdp.h"
#include "engine/devtools/devtools_state.h"
#include "engine/devtools/drm.h"
#include "engine/devtools/observer.h"
#include "engine/devtools/tab_devtools.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"

namespace nc {
namespace {

class DevToolsTabObserver : public TabObserver {
 public:
  void OnTabBound(Tab& tab) override {
    // CEF keeps the observer attached for as long as this registration object lives; clearing it
    // on close detaches the observer.
    DevToolsOf(tab).observerRegistration =
        tab.browser->GetHost()->AddDevToolsMessageObserver(new Observer());
  }
  void OnTabAttached(Tab& tab) override { CDP(tab, "Page.enable", Json::object(), Ignore); }
  void OnRendererGone(int browserId) override { CancelPending(browserId, "Renderer crashed"); }
  void OnBrowserClosing(int browserId, Tab* tab) override {
    CancelPending(browserId, "Tab closed");
    if (!tab) return;
    DRMTabClosed(*tab);
    DevToolsOf(*tab).observerRegistration = nullptr;
  }
};

}  // namespace

// Teardown drops the waiting commands unanswered.
DevToolsState::~DevToolsState() { pendingCDP.clear(); }

void InstallDevTools() {
  InstallEngineState<DevToolsState>();
  // Static because only its address is handed over.
  static DevToolsTabObserver observer;
  AddTabObserver(&observer);
}

}  // namespace nc
