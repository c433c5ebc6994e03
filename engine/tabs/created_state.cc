/*
 * Describes a tab to the owner and settles what happens to a browser the client did not ask for.
 * FinishNativeCreation looks the tab up by key, closes it when nothing explains it, and otherwise
 * hands it to PublishNativeCreation, which sends CreatedState at most once. The closing and
 * creationPublished flags on the tab carry the outcome between calls.
 */
#include "engine/tabs/created_state.h"

#include <cstdio>

#include "engine/owner/reply.h"
#include "engine/tabs/profiles.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/base/log.h"

namespace nc {
namespace {

// Chromium writes an extension id as 32 letters, a for 0 up to p for 15, so digits and capitals
// fail.
bool ValidExtensionId(const std::string& id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (c < 'a' || c > 'p') return false;
  }
  return true;
}

bool Explained(const Tab& tab) {
  return (tab.creation.source.is_object() && !tab.creation.opener.empty()) ||
         tab.creation.notificationCreated ||
         ValidExtensionId(S(tab.creation.extension, "extensionId"));
}

// The first match wins: a tab with both an extension and a source object is "extension". Unlike
// Explained, this asks for neither an opener nor a valid id.
std::string Purpose(const Tab& tab) {
  if (tab.creation.extension.is_object()) return "extension";
  if (tab.creation.source.is_object()) return "popup";
  if (tab.creation.notificationCreated) return "notification";
  if (tab.creation.clientCreated) return "client";
  return "unrequested";
}

}  // namespace

Json CreatedState(const Tab& tab) {
  auto profile = profiles.find(tab.profile);
  // The main frame's URL can still be empty early on; creationURL then stands in, and about:blank
  // after that.
  std::string url = tab.browser ? tab.browser->GetMainFrame()->GetURL().ToString() : "";
  if (url.empty()) url = tab.creation.creationURL;
  if (url.empty()) url = "about:blank";
  Json state = {{"profile", tab.profile},
                {"private", profile != profiles.end() && profile->second.isPrivate},
                {"opener", tab.creation.opener.empty() ? Json(nullptr) : Json(tab.creation.opener)},
                {"foreground", tab.creation.active},
                {"mustAdopt", true},
                {"source", tab.creation.source},
                {"url", url},
                {"creationPurpose", Purpose(tab)}};
  if (tab.creation.extension.is_object()) state["extensionCreation"] = tab.creation.extension;
  return state;
}

void PublishNativeCreation(Tab& tab) {
  if (tab.creation.clientCreated || tab.lifecycle.closing || tab.creation.creationPublished ||
      !Explained(tab))
    return;
  // Set before the event goes out, so a repeated call returns above.
  tab.creation.creationPublished = true;
  Event("tab.created", &tab, CreatedState(tab));
}

void FinishNativeCreation(const std::string& key) {
  Tab* found = FindLiveTab(key);
  if (!found) return;
  Tab& tab = *found;
  if (tab.creation.clientCreated) return;
  if (!Explained(tab)) {
    base::Log(base::Level::kInfo, "NuvCore retiring unrequested native browser: tab=%s browser=%d",
              key.c_str(), tab.browser ? tab.browser->GetIdentifier() : 0);
    // Set before the close, so PublishNativeCreation refuses this tab from here on.
    tab.lifecycle.closing = true;
    if (tab.browser) tab.browser->GetHost()->CloseBrowser(true);
    return;
  }
  PublishNativeCreation(tab);
}

}  // namespace nc
