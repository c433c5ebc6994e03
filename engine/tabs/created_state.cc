#include "engine/tabs/created_state.h"

#include <cstdio>

#include "engine/owner/reply.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/profiles.h"
#include "platform/base/log.h"

namespace nc {
namespace {

bool ValidExtensionId(const std::string& id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (c < 'a' || c > 'p') return false;
  }
  return true;
}

bool Explained(const Tab& tab) {
  return (tab.source.is_object() && !tab.opener.empty()) || tab.notificationCreated ||
         ValidExtensionId(S(tab.extension, "extensionId"));
}

std::string Purpose(const Tab& tab) {
  if (tab.extension.is_object()) return "extension";
  if (tab.source.is_object()) return "popup";
  if (tab.notificationCreated) return "notification";
  if (tab.clientCreated) return "client";
  return "unrequested";
}

}  // namespace

Json CreatedState(const Tab& tab) {
  auto profile = profiles.find(tab.profile);
  std::string url = tab.browser ? tab.browser->GetMainFrame()->GetURL().ToString() : "";
  if (url.empty()) url = tab.creationURL;
  if (url.empty()) url = "about:blank";
  Json state = {{"profile", tab.profile},
                {"private", profile != profiles.end() && profile->second.isPrivate},
                {"opener", tab.opener.empty() ? Json(nullptr) : Json(tab.opener)},
                {"foreground", tab.active},
                {"mustAdopt", true},
                {"source", tab.source},
                {"url", url},
                {"creationPurpose", Purpose(tab)}};
  if (tab.extension.is_object()) state["extensionCreation"] = tab.extension;
  return state;
}

void PublishNativeCreation(Tab& tab) {
  if (tab.clientCreated || tab.closing || tab.creationPublished || !Explained(tab)) return;
  tab.creationPublished = true;
  Event("tab.created", &tab, CreatedState(tab));
}

void FinishNativeCreation(const std::string& key) {
  auto found = tabs.find(key);
  if (found == tabs.end()) return;
  Tab& tab = found->second;
  if (tab.closing || tab.clientCreated) return;
  if (!Explained(tab)) {
    base::Log(base::Level::kInfo, "NuvCore retiring unrequested native browser: tab=%s browser=%d",
            key.c_str(), tab.browser ? tab.browser->GetIdentifier() : 0);
    tab.closing = true;
    if (tab.browser) tab.browser->GetHost()->CloseBrowser(true);
    return;
  }
  PublishNativeCreation(tab);
}

}  // namespace nc
