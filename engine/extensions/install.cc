#include "engine/extensions/install.h"

#include "engine/cdp/event_hooks.h"
#include "engine/extensions/asks.h"
#include "engine/extensions/catalog.h"
#include "engine/extensions/extensions_state.h"
#include "engine/extensions/popup_text_input.h"
#include "engine/extensions/tab_reports.h"
#include "engine/extensions/ui_reports.h"
#include "engine/extensions/virtual_documents.h"
#include "engine/extensions/worker_traffic.h"
#include "engine/extensions/workers.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"

namespace nc {
namespace {

class ExtensionsTabObserver : public TabObserver {
 public:
  // A later control tab of the profile must reach a live worker: the sessions of a closed
  // control tab die with it, so their entries go too.
  void OnBrowserClosing(int, Tab* tab) override {
    if (tab) ExtensionForgetControlTab(tab->key);
  }
  // A failed load of an extension's identity redirect is the flow's answer.
  bool OnMainFrameLoadError(Tab& tab, int, const std::string& url) override {
    return ReportOAuthRedirect(tab, url);
  }
  void OnExtensionTabReport(Tab& tab, const Json& report) override {
    NativeExtensionTab(tab, report);
  }
  void OnProfileClosing(const std::string& profileId) override {
    ExtensionProfileClosed(profileId);
  }
};

}  // namespace

void InstallExtensions() {
  InstallEngineState<ExtensionsState>();
  static ExtensionsTabObserver observer;
  AddTabObserver(&observer);
  AddTopSessionEventHook(ExtensionWorkerEvent);
}

void ExtensionProfileClosed(const std::string& profileId) {
  std::erase_if(GetExtensionsState().extensionWorkerStatus,
                [&](const auto& entry) { return entry.first.rfind(profileId + ":", 0) == 0; });
  ForgetProfileVirtualDocuments(profileId);
  GetExtensionsState().extensionCatalogs.erase(profileId);
}

void ExtensionsUpkeep() {
  ExpireExtensionCalls();
  PublishPopupTextStates();
}

bool ExtensionsBusy() { return ExtensionCallsWaiting(); }

ExtensionsState::~ExtensionsState() {
  ClearExtensionWorkers();
  ClearVirtualDocuments();
  extensionCatalogs.clear();
  ClearExtensionAsks();
  ClearPopupTextStates();
}

}  // namespace nc
