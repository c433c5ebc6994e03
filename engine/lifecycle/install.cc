/*
 * Connects tab events to the discard and close preflight code through one observer, which
 * InstallLifecycle registers after creating the lifecycle state.
 */
#include "engine/lifecycle/install.h"

#include "engine/lifecycle/close_preflight.h"
#include "engine/lifecycle/discard.h"
#include "engine/lifecycle/lifecycle_state.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"
#include "engine/tabs/tab_registry.h"

namespace nc {
namespace {

class LifecycleTabObserver : public TabObserver {
 public:
  // Ordinary crashes pass through here too; without a discard under way the call does nothing.
  void OnRendererGone(int browserId) override {
    if (Tab* found = FindTabOfBrowser(browserId)) DiscardRendererGone(*found);
  }
  // A discarded page that loads again (a navigation or a reload) has a renderer again.
  void OnMainFrameLoadStart(Tab& tab) override {
    // The guard matters because NativeDiscarded clears the shed mark even when the value is
    // unchanged.
    if (tab.lifecycle.discarded) NativeDiscarded(tab, false);
    ClosePreflightDocumentChanged(tab);
  }
  void OnBrowserClosing(int, Tab* tab) override {
    if (!tab) return;
    DiscardTabClosing(*tab);
    ClosePreflightTabClosing(*tab);
  }
};

}  // namespace

LifecycleState::~LifecycleState() { closeBatches.clear(); }

void InstallLifecycle() {
  InstallEngineState<LifecycleState>();
  // Static, because the observer is registered by pointer and must outlive this call.
  static LifecycleTabObserver observer;
  AddTabObserver(&observer);
}

}  // namespace nc
