/*
 * Once the real page has loaded after a bootstrap "about:blank", resets the tab's navigation
 * history and reports the new back and forward state.
 */
#include "engine/page/install.h"

#include "engine/cdp/cdp.h"
#include "engine/cdp/tab_devtools.h"
#include "engine/tabs/client.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"
#include "engine/tabs/tab_registry.h"

namespace nc {
namespace {

class PageTabObserver : public TabObserver {
 public:
  void OnMainFrameLoadEnd(Tab& tab, const std::string& url) override {
    // The blank page's own load end must not use up the flag, so it is skipped here.
    if (!tab.load.bootstrapped || url == "about:blank" || !DevToolsOf(tab).devToolsReady) return;
    tab.load.bootstrapped = false;
    std::string key = tab.key;
    CDP(tab, "Page.resetNavigationHistory", Json::object(),
        [key](const std::optional<Json>&, const std::optional<std::string>&) {
          // The tab may have closed while DevTools answered, so it is looked up again by key.
          Tab* found = FindTab(key);
          if (!found || !found->browser) return;
          CefRefPtr<CefBrowser> reset = found->browser;
          State(found,
                {{"canGoBack", reset->CanGoBack()}, {"canGoForward", reset->CanGoForward()}});
        });
  }
};

}  // namespace

void InstallPage() {
  static PageTabObserver observer;
  AddTabObserver(&observer);
}

}  // namespace nc
