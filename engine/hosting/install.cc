#include "engine/hosting/install.h"

#include "engine/hosting/hosted_browser.h"
#include "engine/hosting/hosting_state.h"
#include "engine/hosting/surface.h"
#include "engine/hosting/tab_hosting.h"
#include "engine/hosting/window.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"
#include "engine/tabs/tab_registry.h"
#include "engine/tabs/tab_requests.h"

namespace nc {
namespace {

class HostingTabObserver : public TabObserver {
 public:
  void OnTabBound(Tab& tab) override {
    // A browser Chromium made lives in Chromium's own window until an engine window is
    // bound to it.
    if (!tab.creation.clientCreated) HostingOf(tab).chromeWindow = true;
    // A popup's window was made before its tab.
    auto waiting = GetHostingState().waitingWindows.find(tab.browser->GetIdentifier());
    if (waiting == GetHostingState().waitingWindows.end()) return;
    CefRefPtr<Window> window = waiting->second;
    GetHostingState().waitingWindows.erase(waiting);
    window->Bind(tab);
  }
  // The owner that adopts a tab learns its surface afresh.
  void OnTabAdopted(Tab& tab) override { HostingOf(tab).lastSurfaceReport = nullptr; }
  void OnMainFrameLoadStart(Tab& tab) override { PublishOwnCEFSurface(tab); }
  // The surface report names the renderer.
  void OnRendererChanged(Tab& tab) override { PublishOwnCEFSurface(tab); }
  void OnRendererGone(int browserId) override {
    if (Tab* tab = FindTabOfBrowser(browserId)) HostingOf(*tab).lastSurfaceReport = nullptr;
  }
  void OnBrowserClosing(int browserId, Tab* tab) override {
    GetHostingState().waitingWindows.erase(browserId);
    if (!tab) return;
    // Let go of the view and window before the record leaves the registry.
    HostingOf(*tab).window = nullptr;
    HostingOf(*tab).browserView = nullptr;
  }
};

}  // namespace

HostingState::~HostingState() { waitingWindows.clear(); }

void InstallHosting() {
  InstallEngineState<HostingState>();
  static HostingTabObserver observer;
  SetHostedBrowserMaker(CreateHostedBrowser);
  AddTabObserver(&observer);
}

}  // namespace nc
