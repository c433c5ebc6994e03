#include "engine/hosting/install.h"

#include "engine/hosting/hosted_browser.h"
#include "engine/hosting/surface.h"
#include "engine/hosting/window.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"
#include "engine/tabs/tab_requests.h"

namespace nc {
namespace {

class HostingTabObserver : public TabObserver {
 public:
  void OnTabBound(Tab& tab) override {
    // A popup's window was made before its tab.
    auto waiting = waitingWindows.find(tab.browser->GetIdentifier());
    if (waiting == waitingWindows.end()) return;
    CefRefPtr<Window> window = waiting->second;
    waitingWindows.erase(waiting);
    window->Bind(tab);
  }
  void OnMainFrameLoadStart(Tab& tab) override { PublishOwnCEFSurface(tab); }
  // The surface report names the renderer.
  void OnRendererChanged(Tab& tab) override { PublishOwnCEFSurface(tab); }
  void OnBrowserClosing(int browserId, Tab*) override { waitingWindows.erase(browserId); }
};

}  // namespace

void InstallHosting() {
  static HostingTabObserver observer;
  SetHostedBrowserMaker(CreateHostedBrowser);
  AddTabObserver(&observer);
}

}  // namespace nc
