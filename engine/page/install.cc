#include "engine/page/install.h"

#include "engine/devtools/cdp.h"
#include "engine/devtools/tab_devtools.h"
#include "engine/tabs/client.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"

namespace nc {
namespace {

class PageTabObserver : public TabObserver {
 public:
  void OnMainFrameLoadEnd(Tab& tab, const std::string& url) override {
    if (!tab.script.bootstrapped || url == "about:blank" || !DevToolsOf(tab).devToolsReady) return;
    tab.script.bootstrapped = false;
    std::string key = tab.key;
    CDP(tab, "Page.resetNavigationHistory", Json::object(),
        [key](const std::optional<Json>&, const std::optional<std::string>&) {
          auto found = tabs.find(key);
          if (found == tabs.end() || !found->second.browser) return;
          CefRefPtr<CefBrowser> reset = found->second.browser;
          State(&found->second,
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
