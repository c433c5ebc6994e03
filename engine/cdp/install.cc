/*
 * Connects DevTools to the life of a tab: binding registers a message observer, attaching enables
 * page events, and a lost renderer or closing browser fails the commands still waiting.
 */
#include "engine/cdp/install.h"

#include "engine/cdp/cdp.h"
#include "engine/cdp/devtools_state.h"
#include "engine/cdp/drm.h"
#include "engine/cdp/observer.h"
#include "engine/cdp/tab_devtools.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"

namespace nc {
namespace {

class DevToolsTabObserver : public TabObserver {
 public:
  void OnTabBound(Tab& tab) override {
    DevToolsOf(tab).observerRegistration =
        tab.browser->GetHost()->AddDevToolsMessageObserver(new Observer());
  }
  void OnTabAttached(Tab& tab) override { CDP(tab, "Page.enable", Json::object(), Ignore); }
  void OnRendererGone(int browserId) override { CancelPending(browserId, "Renderer crashed"); }
  void OnBrowserClosing(int browserId, Tab* tab) override {
    CancelPending(browserId, "Tab closed");
    if (!tab) return;
    // The cancellations above are only posted, so the hook's waiters are taken here first; a
    // cancelled installation command then finds none left to answer twice.
    DRMTabClosed(*tab);
    // Dropping the registration unregisters the observer from the browser.
    DevToolsOf(*tab).observerRegistration = nullptr;
  }
};

}  // namespace

// Teardown drops the waiting commands unanswered.
DevToolsState::~DevToolsState() { pendingCDP.clear(); }

void InstallDevTools() {
  InstallEngineState<DevToolsState>();
  static DevToolsTabObserver observer;
  AddTabObserver(&observer);
}

}  // namespace nc
