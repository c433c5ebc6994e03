// Definitions of the engine's process-wide state, in the order the tables are created.
#include "engine/core/engine.h"

#include "engine/core/cdp_ids.h"
#include "engine/core/flags.h"
#include "engine/core/reply.h"
#include "engine/core/tab.h"

namespace nc {

EngineFlags flags;
std::string dataRoot;

Transport transport;
std::map<std::string, Tab> tabs;
// Browser identifier to tab key, the first of the two steps in Find.
std::map<int, std::string> browserIndex;
std::map<std::string, double> PendingRequests;
std::map<std::string, ReadPage> readPages;

namespace {
int cdpIdSequence = 0;
int tabCounter = 0;
}  // namespace

// Counts up before use, so the first key is tab-1.
std::string NextTabKey() { return "tab-" + std::to_string(++tabCounter); }

int NextCDPId() { return ++cdpIdSequence; }

// A null browser, an unindexed one and an index entry whose tab is gone all give null. The pointer
// refers into the map and is invalid once that tab is erased.
Tab* Find(CefRefPtr<CefBrowser> browser) {
  if (!browser) return nullptr;
  auto key = browserIndex.find(browser->GetIdentifier());
  if (key == browserIndex.end()) return nullptr;
  auto tab = tabs.find(key->second);
  return tab == tabs.end() ? nullptr : &tab->second;
}

}  // namespace nc
