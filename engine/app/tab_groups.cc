/*
 * Finds the first open tab to anchor the group, then has each open tab's browser join it and
 * replies with the tally; with no open tab both counts are 0.
 */
#include "engine/app/tab_groups.h"

#include "engine/owner/reply.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"

namespace nc {
namespace {

// The open tab that `key` names, or null.
Tab* GroupableTab(const Json& key) {
  if (!key.is_string()) return nullptr;
  Tab* found = FindLiveTab(key.get<std::string>());
  // A tab whose browser does not exist yet cannot join.
  return found && found->browser ? found : nullptr;
}

}  // namespace

void TabsGroupRequest(const Json& params, const std::string& id) {
  Json keys = params.value("tabs", Json::array());
  if (!keys.is_array()) keys = Json::array();
  std::string active = S(params, "active");
  CefRefPtr<CefBrowser> anchor;
  for (const Json& key : keys) {
    if (Tab* tab = GroupableTab(key)) {
      anchor = tab->browser;
      break;
    }
  }
  int listed = 0;
  int refused = 0;
  if (anchor) {
    for (const Json& key : keys) {
      Tab* tab = GroupableTab(key);
      if (!tab) continue;
      // The index is the count joined so far, so a refusal leaves no gap: if the second of three
      // refuses, the third is offered index 1.
      bool joined =
          tab->browser->GetHost()->JoinExternalTabGroup(anchor, listed, tab->key == active);
      joined ? ++listed : ++refused;
    }
  }
  Reply(id, {{"listed", listed}, {"refused", refused}});
}

}  // namespace nc
