#include "engine/tabs/tab_requests.h"

#include <cmath>

#include "engine/core/cdp.h"
#include "engine/core/reply.h"
#include "engine/core/shutdown.h"
#include "engine/core/tab.h"
#include "engine/tabs/client.h"
#include "engine/tabs/created_state.h"
#include "engine/tabs/profiles.h"
#include "platform/cef/cef_browser.h"

namespace nc {
namespace {

constexpr double kMinSide = 1;
constexpr double kMaxSide = 16384;
constexpr double kMinScale = 0.5;
constexpr double kMaxScale = 4;

// The page follows the owner's logical size and scale: headless pages have no window,
// so the viewport itself takes the size.
void ApplyViewport(Tab& tab) {
  CDP(tab, "Emulation.setDeviceMetricsOverride",
      {{"width", static_cast<int>(std::ceil(tab.logicalWidth))},
       {"height", static_cast<int>(std::ceil(tab.logicalHeight))},
       {"deviceScaleFactor", tab.requestedScale},
       {"mobile", false}},
      Ignore);
}

bool HasMainContext(const Tab& tab) {
  if (tab.script.mainFrameId.empty()) return false;
  for (const auto& [context, frame] : tab.script.defaultContexts) {
    if (frame == tab.script.mainFrameId) return true;
  }
  return false;
}

}  // namespace

std::string Create(const std::string& profile, const std::string& url, const std::string& requestId,
                   bool internal) {
  std::string key = NextTabKey();
  Tab tab;
  tab.key = key;
  tab.profile = profile;
  tab.pendingCreate = requestId;
  tab.internal = internal;
  tab.blankCreation = url.empty();
  tabs[key] = std::move(tab);

  CefRefPtr<Client> client = new Client(profile, key, "", "", true, nullptr);
  CefWindowInfo windowInfo;
  windowInfo.hidden = true;  // engine windows never show: the owner hosts the surface
  CefBrowserSettings settings;
  if (!CefBrowserHost::CreateBrowser(windowInfo, client.get(), url, settings, nullptr,
                                     profiles[profile].context)) {
    tabs.erase(key);
    ReplyError(requestId, "Could not create BrowserView");
    return "";
  }
  return key;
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
  std::string url = params.contains("url") ? S(params, "url") : "about:blank";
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
  if (!tab.clientCreated && !tab.creationPublished) {
    ReplyError(id, "No native tab creation request");
    return;
  }
  auto profile = profiles.find(tab.profile);
  bool isPrivate = profile != profiles.end() && profile->second.isPrivate;
  if (S(params, "profile") != tab.profile || !params.contains("private") || B(params, "private") != isPrivate) {
    ReplyError(id, "Adoption profile/privacy mismatch");
    return;
  }
  tab.clientCreated = true;
  tab.lastSurfaceReport = nullptr;
  Reply(id, CreatedState(tab));
  CefRefPtr<CefBrowser> browser = tab.browser;
  State(&tab, {{"url", browser->GetMainFrame()->GetURL().ToString()},
               {"title", tab.title},
               {"loading", browser->IsLoading()},
               {"canGoBack", browser->CanGoBack()},
               {"canGoForward", browser->CanGoForward()}});
}

void TabClose(Tab& tab, const std::string& id) {
  tab.closing = true;
  Reply(id, Json::object());
  WatchCommittedClose(tab.key);
  tab.browser->GetHost()->CloseBrowser(true);
}

void TabState(Tab& tab, const std::string& id) {
  CefRefPtr<CefBrowser> browser = tab.browser;
  CefRefPtr<CefRequestContext> context = browser->GetHost()->GetRequestContext();
  Reply(id, {
                {"url", browser->GetMainFrame()->GetURL().ToString()},
                {"loading", browser->IsLoading()},
                {"canGoBack", browser->CanGoBack()},
                {"canGoForward", browser->CanGoForward()},
                {"hasDocument", browser->HasDocument()},
                {"hasMainContext", HasMainContext(tab)},
                {"cachePath", context ? context->GetCachePath().ToString() : ""},
                {"devToolsReady", tab.devToolsReady},
                {"nativeExtensionWindow", false},
                {"nativeWindow", 0},
                {"contextId", 0},
                {"nativePage", nullptr},
                {"pageRect", ""},
                {"rendererPID", tab.rendererPid},
                {"audioMuted", false},
                {"audible", false},
                {"focused", false},
                {"discarded", tab.discarded},
                {"frozen", tab.frozen},
                {"backgroundColor", nullptr},
                {"geometry", {{"windowClass", ""}, {"frame", ""}, {"content", ""}, {"styleMask", 0},
                              {"requested", {tab.logicalWidth, tab.logicalHeight}}, {"views", false}}},
                {"producer", {{"visible", false}, {"key", false}, {"externallyHosted", false},
                              {"windowNumber", 0}, {"onScreen", nullptr}, {"appActive", false},
                              {"alpha", 0}, {"logicalVisible", tab.visible}, {"logicalActive", false}}},
            });
}

void TabResize(Tab& tab, const Json& params, const std::string& id) {
  double width = N(params, "width");
  double height = N(params, "height");
  double scale = N(params, "scale");
  if (width < kMinSide || width > kMaxSide || height < kMinSide || height > kMaxSide ||
      scale < kMinScale || scale > kMaxScale) {
    ReplyError(id, "Invalid size or unready window");
    return;
  }
  tab.logicalWidth = width;
  tab.logicalHeight = height;
  tab.requestedScale = scale;
  ApplyViewport(tab);
  tab.lastSurfaceReport = nullptr;
  bool serial = !S(params, "serial").empty();
  Reply(id, {{"requestedScale", scale},
             {"actualScale", scale},
             {"resizeAck", serial && !tab.documentPiP}});
}

void TabVisible(Tab& tab, const Json& params, const std::string& id) {
  Mark("tab.visible", tab.key);
  tab.visible = B(params, "visible");
  if (tab.visible) {
    ++tab.visibilityGeneration;
    tab.everShown = true;
  }
  tab.lastSurfaceReport = nullptr;
  if (tab.visible && tab.frozen) {
    tab.frozen = false;
    State(&tab, {{"frozen", false}});
  }
  Reply(id, Json::object());
}

}  // namespace nc
