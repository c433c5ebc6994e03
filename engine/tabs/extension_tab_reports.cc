// The layer's reports of what an extension did with a tab. Tabs only passes them on:
// the extensions bridge, an observer, turns them into the tab's extension record and
// the owner's events.
#include "engine/tabs/client.h"
#include "engine/tabs/native_values.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"
#include "engine/tabs/tab_registry.h"
#include "platform/cef/cef_values.h"

namespace nc {
namespace {

// The layer reports only after OnAfterCreated, so a browser without a tab is one the
// engine has already let go.
void PassOn(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> report) {
  Tab* tab = Find(browser);
  if (!tab || !report || tab->lifecycle.closing) return;
  Json params = NativeDictionary(report);
  std::string key = tab->key;
  NotifyTabObservers([&](TabObserver& observer) {
    Tab* found = FindTab(key);
    if (found) observer.OnExtensionTabReport(*found, params);
  });
}

}  // namespace

void Client::OnExtensionTabCreated(CefRefPtr<CefBrowser> browser,
                                   CefRefPtr<CefDictionaryValue> report) {
  PassOn(browser, report);
}

void Client::OnExtensionTabRequest(CefRefPtr<CefBrowser> browser,
                                   CefRefPtr<CefDictionaryValue> report) {
  PassOn(browser, report);
}

}  // namespace nc
