/*
 * Closes a tab's select menu and resets its text input on each main-frame load, and routes the
 * pages' reports to their handlers through two engine bindings.
 */
#include "engine/page_hooks/install.h"

#include "engine/devtools/engine_bindings.h"
#include "engine/page_hooks/focus.h"
#include "engine/page_hooks/select_menu.h"
#include "engine/page_hooks/select_watcher.h"
#include "engine/page_hooks/text_input_watcher.h"
#include "engine/page_hooks/watchers.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"

namespace nc {
namespace {

class PageHooksTabObserver : public TabObserver {
 public:
  void OnMainFrameLoadStart(Tab& tab) override {
    CloseSelectMenu(tab);
    ResetTextInput(tab);
  }
  void OnTabAttached(Tab& tab) override {
    if (!tab.internal) InstallPageWatchers(tab);
  }
  // Only the browser id arrives here, so the tab is found in two lookups; an unknown id or a tab
  // already gone is ignored.
  void OnRendererGone(int browserId) override {
    auto key = browserIndex.find(browserId);
    if (key == browserIndex.end()) return;
    auto found = tabs.find(key->second);
    if (found != tabs.end()) CloseSelectMenu(found->second);
  }
};

}  // namespace

void InstallPageHooks() {
  static PageHooksTabObserver observer;
  AddTabObserver(&observer);
  RegisterEngineBinding(kSelectBinding, OnSelectReport);
  RegisterEngineBinding(kTextInputBinding, OnTextInputReport);
}

}  // namespace nc
