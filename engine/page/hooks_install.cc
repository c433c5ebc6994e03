#include "engine/page/hooks_install.h"

#include "engine/cdp/engine_bindings.h"
#include "engine/page/focus.h"
#include "engine/page/select_menu.h"
#include "engine/page/select_watcher.h"
#include "engine/page/text_input_watcher.h"
#include "engine/page/watchers.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"
#include "engine/tabs/tab_registry.h"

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
  void OnRendererGone(int browserId) override {
    if (Tab* found = FindTabOfBrowser(browserId)) CloseSelectMenu(*found);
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
