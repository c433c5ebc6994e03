// The tab registry and the browser index.
#include "engine/tabs/tab_registry.h"

#include <utility>

#include "engine/tabs/tab_registry_edits.h"

namespace nc {

namespace {

struct TabRegistry {
  std::map<std::string, Tab> tabs;          // tab key to record
  std::map<int, std::string> browserIndex;  // browser id to tab key
};

// One instance for the process, emptied by the engine's teardown.
TabRegistry registry;

}  // namespace

Tab* FindTab(const std::string& key) {
  auto found = registry.tabs.find(key);
  return found == registry.tabs.end() ? nullptr : &found->second;
}

Tab* FindLiveTab(const std::string& key) {
  Tab* tab = FindTab(key);
  return tab && !tab->lifecycle.closing ? tab : nullptr;
}

Tab* FindTabOfBrowser(int browserId) {
  auto key = registry.browserIndex.find(browserId);
  return key == registry.browserIndex.end() ? nullptr : FindTab(key->second);
}

Tab* Find(CefRefPtr<CefBrowser> browser) {
  return browser ? FindTabOfBrowser(browser->GetIdentifier()) : nullptr;
}

std::string KeyOfBrowser(int browserId) {
  auto key = registry.browserIndex.find(browserId);
  return key == registry.browserIndex.end() ? std::string() : key->second;
}

void ForgetTab(const std::string& key) { registry.tabs.erase(key); }

size_t TabCount() { return registry.tabs.size(); }

TabRange AllTabs() { return TabRange(registry.tabs); }

Tab& AddTab(Tab tab) {
  std::string key = tab.key;
  Tab& stored = registry.tabs[key];
  stored = std::move(tab);
  return stored;
}

Tab& AddTab(const std::string& key) {
  Tab tab;
  tab.key = key;
  return AddTab(std::move(tab));
}

void IndexBrowser(int browserId, const std::string& key) { registry.browserIndex[browserId] = key; }

bool BrowserIndexed(int browserId) { return registry.browserIndex.count(browserId) > 0; }

void UnindexBrowser(int browserId) { registry.browserIndex.erase(browserId); }

void ClearTabRegistry() {
  std::map<std::string, Tab> leaving = std::move(registry.tabs);
  registry.tabs.clear();  // a moved-from map is only promised to be valid
  registry.browserIndex.clear();
  leaving.clear();
}

}  // namespace nc
