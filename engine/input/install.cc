/*
 * Ties input state to tab events through one observer: a main-frame load start clears the tab's
 * composition, while a closing browser or lost renderer also resets the zoom cache and discards
 * queued keyboard entries.
 */
#include "engine/input/install.h"

#include "engine/input/pointer_lock.h"
#include "engine/input/tab_input.h"
#include "engine/tabs/client_handlers.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"
#include "engine/tabs/tab_registry.h"

namespace nc {
namespace {

class InputTabObserver : public TabObserver {
 public:
  void OnMainFrameLoadStart(Tab& tab) override { InputOf(tab).composition.clear(); }
  void OnRendererGone(int browserId) override {
    if (Tab* found = FindTabOfBrowser(browserId)) Reset(*found);
  }
  void OnBrowserClosing(int, Tab* tab) override {
    if (tab) Reset(*tab);
  }

 private:
  static void Reset(Tab& tab) {
    TabInput& input = InputOf(tab);
    input.composition.clear();
    input.zoom = ZoomCache();
    DiscardKeyboard(tab);
  }
};

}  // namespace

void InstallInput() {
  // Static, so the pointer given to the tab observers stays valid after this call returns.
  static InputTabObserver observer;
  AddTabObserver(&observer);
  RegisteredClientHandlers().pointerLock = new PointerLockReports();
}

}  // namespace nc
