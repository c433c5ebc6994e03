/*
 * Handles the owner's requests that make, adopt and close tabs. Both creation requests are checked
 * first and then meet in Create, which registers the tab before a browser exists for it and passes
 * it to a native window or to the installed maker. That maker must be set before the first hosted
 * creation. A successful creation sends no reply here: the request id waits in the tab's creation
 * record. Adoption and closing take a tab that already exists.
 */
#include "engine/tabs/tab_requests.h"

#include <cstdlib>
#include <cstring>

#include "engine/owner/reply.h"
#include "engine/tabs/client.h"
#include "engine/tabs/closing.h"
#include "engine/tabs/created_state.h"
#include "engine/tabs/private_pages.h"
#include "engine/tabs/profiles.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"
#include "engine/tabs/tab_registry.h"
#include "engine/tabs/tab_registry_edits.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_window.h"

namespace nc {
namespace {

HostedBrowserMaker hostedBrowserMaker = nullptr;

// Every tab's page has an opaque white background until it paints.
constexpr cef_color_t kPageBackground = 0xFFFFFFFF;

// The exact value "1" turns the native path on; internal tabs, such as settings pages, stay hosted
// whatever the variable holds.
bool NativeWindowPath(bool internal) {
  const char* value = getenv("NUV_CEF_EXTENSION_WINDOWS");
  return !internal && value && std::strcmp(value, "1") == 0;
}

// A browser in a native window, for extension pages that need one.
bool CreateNative(Tab& tab, const std::string& url, const CefBrowserSettings& settings,
                  const std::string& requestId) {
  tab.creation.nativeExtensionWindow = true;
  CefRefPtr<Client> client = new Client(tab.profile, tab.key, "", "", true, nullptr);
  CefWindowInfo windowInfo;
  windowInfo.x = 80;
  windowInfo.y = 120;
  windowInfo.width = 800;
  windowInfo.height = 600;
  if (!CefBrowserHost::CreateBrowser(windowInfo, client.get(), url, settings, nullptr,
                                     profiles[tab.profile].context)) {
    // The key is copied so that the string given to ForgetTab does not live inside the record
    // being dropped.
    std::string key = tab.key;
    ForgetTab(key);
    ReplyError(requestId, "Could not create the native extension host");
    return false;
  }
  return true;
}

}  // namespace

void SetHostedBrowserMaker(HostedBrowserMaker maker) { hostedBrowserMaker = maker; }

std::string Create(const std::string& profile, const std::string& url, const std::string& requestId,
                   bool internal) {
  std::string key = NextTabKey();
  Tab tab;
  tab.key = key;
  tab.profile = profile;
  tab.creation.pendingCreate = requestId;
  tab.internal = internal;
  tab.creation.blankCreation = url.empty();
  Tab& added = AddTab(std::move(tab));

  CefBrowserSettings settings;
  settings.background_color = kPageBackground;
  bool made = NativeWindowPath(internal) ? CreateNative(added, url, settings, requestId)
                                         : hostedBrowserMaker(added, url, settings, requestId);
  // The tab is looked up again by key because it may already be gone when the maker returns, even
  // after a reported success.
  return made && FindTab(key) ? key : "";
}

bool SettingsPageAllowed(const std::string& page) {
  return page == "clearBrowserData" || page == "content/all";
}

void TabCreate(const Json& params, const std::string& id) {
  Mark("tab.create", S(params, "url"));
  std::string profile = S(params, "profile");
  if (!profiles.count(profile)) {
    ReplyError(id, "Unknown profile");
    return;
  }
  // A missing url loads about:blank, while one sent as an empty string stays empty and makes
  // Create set blankCreation.
  std::string url = params.contains("url") ? S(params, "url") : "about:blank";
  if (std::string refusal = PrivatePageRefusal(profile, url); !refusal.empty()) {
    ReplyError(id, refusal);
    return;
  }
  Create(profile, url, id, false);
}

void SettingsOpen(const Json& params, const std::string& id) {
  std::string profile = S(params, "profile");
  auto found = profiles.find(profile);
  if (found == profiles.end()) {
    ReplyError(id, "Unknown profile");
    return;
  }
  if (found->second.isPrivate) {
    ReplyError(id, "Settings are unavailable in private profiles");
    return;
  }
  std::string page = S(params, "page");
  if (!SettingsPageAllowed(page)) {
    ReplyError(id, "Unknown settings page");
    return;
  }
  Create(profile, "chrome://settings/" + page, id, true);
}

void TabAdopt(Tab& tab, const Json& params, const std::string& id) {
  // Adopting the same tab twice passes this check, because a successful adoption sets
  // clientCreated itself.
  if (!tab.creation.clientCreated && !tab.creation.creationPublished) {
    ReplyError(id, "No native tab creation request");
    return;
  }
  auto profile = profiles.find(tab.profile);
  bool isPrivate = profile != profiles.end() && profile->second.isPrivate;
  // The owner must state "private" explicitly: leaving it out is refused even for a tab in an
  // ordinary profile.
  if (S(params, "profile") != tab.profile || !params.contains("private") ||
      B(params, "private") != isPrivate) {
    ReplyError(id, "Adoption profile/privacy mismatch");
    return;
  }
  tab.creation.clientCreated = true;
  NotifyTabObservers([&](TabObserver& observer) { observer.OnTabAdopted(tab); });
  Reply(id, CreatedState(tab));
  CefRefPtr<CefBrowser> browser = tab.browser;
  State(&tab, {{"url", browser->GetMainFrame()->GetURL().ToString()},
               {"title", tab.load.title},
               {"loading", browser->IsLoading()},
               {"canGoBack", browser->CanGoBack()},
               {"canGoForward", browser->CanGoForward()}});
}

void TabClose(Tab& tab, const Json&, const std::string& id) {
  // The tab is marked as closing before observers or browser callbacks can run, and the reply only
  // confirms that the close was accepted. A forced close shows no beforeunload prompt, so the page
  // cannot cancel it.
  tab.lifecycle.closing = true;
  Reply(id, Json::object());
  WatchCommittedClose(tab.key);
  NotifyTabObservers([&](TabObserver& observer) { observer.OnTabCloseStarted(tab); });
  tab.browser->GetHost()->CloseBrowser(true);
}

}  // namespace nc
