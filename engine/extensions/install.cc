#include "engine/extensions/install.h"

#include "engine/devtools/event_hooks.h"
#include "engine/extensions/catalog.h"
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
};

}  // namespace

void InstallExtensions() {
  static ExtensionsTabObserver observer;
  AddTabObserver(&observer);
  AddTopSessionEventHook(ExtensionWorkerEvent);
}

void ExtensionsUpkeep() { ExpireExtensionCalls(); }

bool ExtensionsBusy() { return ExtensionCallsWaiting(); }

void ClearExtensionTables() {
  ClearExtensionWorkers();
  ClearVirtualDocuments();
  extensionCatalogs.clear();
}

}  // namespace nc
