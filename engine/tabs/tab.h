// nc::Tab: the engine's record of one tab, held by value in the tab registry (keyed by
// tab key, "tab-1", "tab-2", ...; see tab_registry.h).
//
// The record holds the tab's identity and one sub-record per concern. The concerns of
// tabs itself are plain members (creation, load, renderer, lifecycle); a subsystem above
// tabs keeps its own record in `records` (see tab_records.h), so adding one touches no
// other.
#pragma once

#include <map>
#include <set>
#include <string>

#include "engine/base/values.h"
#include "engine/owner/reply.h"
#include "engine/tabs/tab_creation.h"
#include "engine/tabs/tab_lifecycle.h"
#include "engine/tabs/tab_load.h"
#include "engine/tabs/tab_records.h"
#include "engine/tabs/tab_renderer.h"
#include "platform/cef/cef_browser.h"

namespace nc {

struct Tab {
  std::string key;
  std::string profile;
  CefRefPtr<CefBrowser> browser;
  bool internal = false;  // no page events, prompts or health probes
  bool attached = false;  // the after-creation attach step ran
  TabCreation creation;
  TabLoad load;
  TabRenderer renderer;
  TabLifecycle lifecycle;
  // The records of the subsystems above tabs (hosting, DevTools, ...), each reached
  // through its own accessor, e.g. HostingOf(tab).
  TabRecords records;
};

// The next tab key: "tab-" and the next value of the process-wide counter.
std::string NextTabKey();

// The record of a browser, or null; valid only until the registry changes.
Tab* Find(CefRefPtr<CefBrowser> browser);

// Sends owner event `name` about `tab` (its key goes into params."tab"), or about no tab.
inline void Event(const std::string& name, const Tab* tab, const Json& params) {
  SendEvent(name, tab ? tab->key : std::string(), params);
}

// True when the tab is a task read page.
inline bool IsReadTab(const Tab* tab) { return tab && IsReadPage(tab->key); }

}  // namespace nc
