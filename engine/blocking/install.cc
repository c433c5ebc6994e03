/*
 * Ties content blocking to the engine's requests and tab events. InstallBlocking sets up the
 * state, the observer and the request choice; after that ChooseHandler picks one handler per
 * request. The observer resets the counters and arms element hiding at a navigation, turns the
 * abort of a blocked page into a load error for the owner, and drops what was kept for a closing
 * browser.
 */
#include "engine/blocking/install.h"

#include "engine/blocking/block_statistics.h"
#include "engine/blocking/blocking_state.h"
#include "engine/blocking/element_hiding.h"
#include "engine/blocking/owner_html.h"
#include "engine/blocking/page_action.h"
#include "engine/blocking/read_pages.h"
#include "engine/blocking/shield_config.h"
#include "engine/blocking/shield_requests.h"
#include "engine/blocking/tab_shield.h"
#include "engine/owner/reply.h"
#include "engine/tabs/resource_requests.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"

namespace nc {
namespace {

// The handler of one request (IO thread): every request of a read page goes to its
// guard, a navigation of a browser whose owner HTML
// waits goes to the HTML handler, everything else to the blocker.
CefRefPtr<CefResourceRequestHandler> ChooseHandler(CefRefPtr<CefBrowser> browser,
                                                   CefRefPtr<CefFrame>, CefRefPtr<CefRequest>,
                                                   bool isNavigation) {
  // Asked first, so that a read page's request never reaches the owner HTML or the plain blocker.
  if (std::shared_ptr<ReadPagePolicy> policy = ReadPolicyForBrowser(browser))
    return new ReadResourceGuard(policy);
  if (browser && isNavigation && HasOwnerHTML(browser->GetIdentifier()))
    return new HTMLResourceRequests(browser->GetIdentifier());
  return ShieldHandler();
}

class BlockingTabObserver : public TabObserver {
 public:
  void OnTabBound(Tab& tab) override {
    // The popup mark lasts from binding until the first main-frame load starts, or until the
    // browser closes.
    if (tab.browser && tab.browser->IsPopup()) SetPopupBrowser(tab.browser->GetIdentifier(), true);
  }
  void OnMainFrameNavigation(Tab& tab, const std::string& url, bool redirect) override {
    if (!tab.browser) return;
    // A redirect belongs to the navigation already under way, so the counts gathered so far, and
    // the main-frame mark with them, are kept.
    if (!redirect) EraseStatistics(tab.browser->GetIdentifier());
    ShieldArm(tab, url);
  }
  void OnMainFrameLoadStart(Tab& tab) override {
    if (tab.browser) SetPopupBrowser(tab.browser->GetIdentifier(), false);
  }
  bool OnMainFrameLoadError(Tab& tab, int code, const std::string& url) override {
    constexpr int kAborted = -3;
    // TakeMainFrameBlocked stands last because it clears the mark: an error with another code must
    // leave it in place.
    if (code != kAborted || !tab.browser || !TakeMainFrameBlocked(tab.browser->GetIdentifier()))
      return false;
    Event("page.loadError", &tab,
          {{"code", -20}, {"message", "This page is on the ad blocker's lists"}, {"url", url}});
    return true;
  }
  void OnDevToolsReady(Tab& tab) override { ShieldSettle(tab.key); }
  void OnDevToolsDetached(Tab& tab) override {
    TabShield& state = ShieldOf(tab);
    // Forgetting what was installed makes the next OnDevToolsReady see a difference and register
    // the scripts again. The wanted state is kept for that. `busy` must go too, or ShieldSettle
    // would return at once.
    state.genericInstalled = false;
    state.installedSiteCSS.clear();
    state.busy = false;
    state.genericScriptId.clear();
    state.siteScriptId.clear();
  }
  void OnTabCloseStarted(Tab& tab) override { FailHeldPageActionsOf(tab.key); }
  void OnBrowserClosing(int browserId, Tab* tab) override {
    // The tab may be null here, so the held actions depend on it, while the rest of the clean-up
    // needs only the browser id.
    if (tab) FailHeldPageActionsOf(tab->key);
    ForgetOwnerHTML(browserId);
    ReadPageBrowserClosed(browserId);
    SetPopupBrowser(browserId, false);
  }
};

}  // namespace

void InstallBlocking() {
  InstallEngineState<BlockingState>();
  // Static because AddTabObserver is given its address, which has to stay valid after this
  // function returns.
  static BlockingTabObserver observer;
  AddTabObserver(&observer);
  SetResourceRequestChoice(ChooseHandler);
}

BlockingState::~BlockingState() {
  ReleaseHeldPageActions();
  ClearOwnerHTML();
  ClearReadPages();
  ClearBlockStatistics();
  ClearShieldConfig();
}

}  // namespace nc
