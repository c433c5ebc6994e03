#include "engine/input/install.h"

#include "engine/input/tab_input.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"

namespace nc {
namespace {

class InputTabObserver : public TabObserver {
 public:
  void OnMainFrameLoadStart(Tab& tab) override { InputOf(tab).composition.clear(); }
  void OnRendererGone(int browserId) override {
    auto key = browserIndex.find(browserId);
    if (key == browserIndex.end()) return;
    auto found = tabs.find(key->second);
    if (found != tabs.end()) Reset(found->second);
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
  static InputTabObserver observer;
  AddTabObserver(&observer);
}

}  // namespace nc
