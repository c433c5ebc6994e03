// nc::TabObserver: how the subsystems above tabs (hosting, DevTools, page control, the
// application) learn of the moments of a tab's life without tabs including them. Each
// subsystem registers one observer when the engine starts; the browser client calls
// every observer, in registration order, at each moment below. A subsystem still to come
// adds its own observer here instead of a call in the client.
#pragma once

#include <string>
#include <vector>

#include "engine/base/values.h"

namespace nc {

struct Tab;

class TabObserver {
 public:
  virtual ~TabObserver() = default;

  // The layer made a browser (before the engine knows whether it is a tab).
  virtual void OnBrowserCreated() {}
  // A browser was bound to its tab and the tab is staying (not closed at once).
  virtual void OnTabBound(Tab& tab) {}
  // The attach step ran: DevTools work may start on the tab.
  virtual void OnTabAttached(Tab& tab) {}
  // The owner adopted a tab Chromium made ("tab.adopt"), before the reply.
  virtual void OnTabAdopted(Tab& tab) {}
  // A main-frame navigation of the tab starts (`redirect` false) or follows a server
  // redirect; the tab's load record already holds its gesture and redirect flags.
  virtual void OnMainFrameNavigation(Tab& tab, const std::string& url, bool redirect) {}
  // A main-frame load failed. Returns true when the observer reported the failure to the
  // owner itself, in place of the ordinary "page.loadError".
  virtual bool OnMainFrameLoadError(Tab& tab, int code, const std::string& url) { return false; }
  // The tab's DevTools domains are ready on a newly attached agent, or the agent went.
  virtual void OnDevToolsReady(Tab& tab) {}
  virtual void OnDevToolsDetached(Tab& tab) {}
  // The main frame started or finished loading a document.
  virtual void OnMainFrameLoadStart(Tab& tab) {}
  virtual void OnMainFrameLoadEnd(Tab& tab, const std::string& url) {}
  // The tab's page stopped loading (its loading state turned false).
  virtual void OnLoadingStopped(Tab& tab) {}
  // The owner hid the tab ("tab.visible" false); `keep`: its page is to stay as it is.
  virtual void OnTabHidden(Tab& tab, bool keep) {}
  // The owner sent input to the tab's page.
  virtual void OnOwnerInput(Tab& tab) {}
  // The renderer process of the tab's page changed, or ended.
  virtual void OnRendererChanged(Tab& tab) {}
  virtual void OnRendererGone(int browserId) {}
  // The engine asked the tab's browser to close. What the tab holds back (a navigation
  // waiting for the owner, say) must end now, or the page may not close.
  virtual void OnTabCloseStarted(Tab& tab) {}
  // The browser is closing; `tab` is its record (null when it had none), still in the
  // registry.
  virtual void OnBrowserClosing(int browserId, Tab* tab) {}
  // The layer reported what an extension did with the tab (made it, for one); `report`
  // is the layer's report as a plain object.
  virtual void OnExtensionTabReport(Tab& tab, const Json& report) {}
  // "profile.close" is about to remove a profile that has no tabs left.
  virtual void OnProfileClosing(const std::string& profileId) {}
};

// Adds an observer (once; a second call with the same one does nothing). Observers live
// as long as the process.
void AddTabObserver(TabObserver* observer);

// Every observer, in registration order.
const std::vector<TabObserver*>& TabObservers();

// Calls `moment` on every observer in order.
template <typename Moment>
void NotifyTabObservers(Moment moment) {
  for (TabObserver* observer : TabObservers()) moment(*observer);
}

}  // namespace nc
