// The tab registry and the browser index.
#include "engine/tabs/tab.h"

namespace nc {

TabRegistry tabRegistry;
std::map<std::string, Tab>& tabs = tabRegistry.tabs;
std::map<int, std::string>& browserIndex = tabRegistry.browserIndex;

void TabRegistry::Clear() {
  std::map<std::string, Tab> leaving;
  leaving.swap(tabs);
  browserIndex.clear();
  leaving.clear();
}

namespace {
int tabCounter = 0;
}  // namespace

std::string NextTabKey() { return "tab-" + std::to_string(++tabCounter); }

Tab* Find(CefRefPtr<CefBrowser> browser) {
  if (!browser) return nullptr;
  auto key = browserIndex.find(browser->GetIdentifier());
  if (key == browserIndex.end()) return nullptr;
  auto tab = tabs.find(key->second);
  return tab == tabs.end() ? nullptr : &tab->second;
}

}  // namespace nc
