#include "engine/tabs/tab_requests.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/core/cdp.h"
#include "engine/core/page_views.h"
#include "engine/core/reply.h"
#include "engine/core/shutdown.h"
#include "engine/core/tab.h"
#include "engine/tabs/client.h"
#include "engine/tabs/created_state.h"
#include "engine/tabs/profiles.h"
#include "engine/tabs/surface.h"
#include "engine/tabs/view.h"
#include "engine/tabs/window.h"
#include "platform/appkit/application.h"
#include "platform/appkit/window.h"
#include "platform/cef/cef_browser.h"

namespace nc {
namespace {

constexpr double kMinSide = 1;
constexpr double kMaxSide = 16384;
constexpr double kMinScale = 0.5;
constexpr double kMaxScale = 4;

// Every tab's page has an opaque white background until it paints.
constexpr cef_color_t kPageBackground = 0xFFFFFFFF;

bool NativeWindowPath(bool internal) {
  const char* value = getenv("NUV_CEF_EXTENSION_WINDOWS");
  return !internal && value && std::strcmp(value, "1") == 0;
}

// The browser in a window of its own that the owner hosts (nc::Window binds it).
bool CreateHosted(Tab& tab, const std::string& url, const CefBrowserSettings& settings,
                  const std::string& requestId) {
  CefRefPtr<Client> client = new Client(tab.profile, tab.key, "", "", true, nullptr);
  CefRefPtr<CefBrowserView> view = CefBrowserView::CreateBrowserView(
      client.get(), url, settings, nullptr, profiles[tab.profile].context, new View());
  if (!view) {
    std::string key = tab.key;
    tabs.erase(key);
    ReplyError(requestId, "Could not create BrowserView");
    return false;
  }
  tab.browserView = view;
  std::string key = tab.key;
  // OnWindowCreated runs inside and may drop the tab (hosting refused).
  CefWindow::CreateTopLevelWindow(new Window(key, view));
  return true;
}

// A browser in a native window, for extension pages that need one.
bool CreateNative(Tab& tab, const std::string& url, const CefBrowserSettings& settings,
                  const std::string& requestId) {
  tab.nativeExtensionWindow = true;
  CefRefPtr<Client> client = new Client(tab.profile, tab.key, "", "", true, nullptr);
  CefWindowInfo windowInfo;
  windowInfo.x = 80;
  windowInfo.y = 120;
  windowInfo.width = 800;
  windowInfo.height = 600;
  if (!CefBrowserHost::CreateBrowser(windowInfo, client.get(), url, settings, nullptr,
                                     profiles[tab.profile].context)) {
    std::string key = tab.key;
    tabs.erase(key);
    ReplyError(requestId, "Could not create the native extension host");
    return false;
  }
  return true;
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

  CefBrowserSettings settings;
  settings.background_color = kPageBackground;
  bool made = NativeWindowPath(internal) ? CreateNative(tabs[key], url, settings, requestId)
                                         : CreateHosted(tabs[key], url, settings, requestId);
  return made && tabs.count(key) ? key : "";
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

namespace {

// The page rectangle of a native page comes from its receipt; none exist here.
Json PageRect(const Tab& tab) {
  if (tab.nativePage) return tab.receipt.is_object() ? tab.receipt : Json::object();
  return NSStringFromRect(ExtensionPageRect(tab.nativeWindow));
}

Json Geometry(const Tab& tab) {
  const std::shared_ptr<NSWindow>& window = tab.nativeWindow;
  return {{"windowClass", window ? window->className() : ""},
          {"frame", window ? NSStringFromRect(window->frame()) : ""},
          {"content", window ? NSStringFromRect(window->contentView()->frame()) : ""},
          {"styleMask", window ? window->styleMask() : 0},
          {"requested", {tab.logicalWidth, tab.logicalHeight}},
          {"views", static_cast<bool>(tab.window)}};
}

Json Producer(const Tab& tab) {
  const std::shared_ptr<NSWindow>& window = tab.nativeWindow;
  std::optional<bool> onScreen = WindowOnScreen(window);
  bool logicalVisible = tab.nativePage ? tab.visible : tab.window && tab.window->IsVisible();
  bool logicalActive = tab.nativePage ? tab.focused : tab.window && tab.window->IsActive();
  return {{"visible", window && window->isVisible()},
          {"key", window && window->isKeyWindow()},
          {"externallyHosted", tab.externallyHosted},
          {"windowNumber", window ? window->windowNumber() : 0},
          {"onScreen", onScreen ? Json(*onScreen) : Json(nullptr)},
          {"appActive", NSApplication::shared().isActive()},
          {"alpha", window ? window->alphaValue() : 0.0},
          {"logicalVisible", logicalVisible},
          {"logicalActive", logicalActive}};
}

}  // namespace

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
                {"nativeExtensionWindow", tab.nativeExtensionWindow},
                {"nativeWindow", tab.nativeWindow ? tab.nativeWindow->windowNumber() : 0},
                {"contextId", tab.nativePage ? tab.contextId : Context(tab.nativeWindow)},
                {"nativePage", tab.receipt},
                {"pageRect", PageRect(tab)},
                {"rendererPID", tab.rendererPid},
                {"audioMuted", false},
                {"audible", false},
                {"focused", tab.focused},
                {"discarded", tab.discarded},
                {"frozen", tab.frozen},
                {"backgroundColor", nullptr},
                {"geometry", Geometry(tab)},
                {"producer", Producer(tab)},
            });
}

void TabResize(Tab& tab, const Json& params, const std::string& id) {
  double width = N(params, "width");
  double height = N(params, "height");
  double scale = N(params, "scale");
  bool hasWindow = tab.window || tab.nativeExtensionWindow || tab.chromeWindow || tab.nativePage;
  if (width < kMinSide || width > kMaxSide || height < kMinSide || height > kMaxSide ||
      scale < kMinScale || scale > kMaxScale || !hasWindow) {
    ReplyError(id, "Invalid size or unready window");
    return;
  }
  tab.logicalWidth = width;
  tab.logicalHeight = height;
  tab.requestedScale = scale;
  PageFollowScale(tab, scale);
  bool windowHandled = false;
  if (!tab.nativePage && (tab.nativeExtensionWindow || tab.chromeWindow)) {
    if (!tab.documentPiP || tab.documentPiPSized) {
      ResizeExtensionWindow(tab.nativeWindow, width, height);
    }
    windowHandled = true;
  }
  std::string serial = S(params, "serial");
  tab.resizeSerial = serial;
  tab.roundedWidth = static_cast<int32_t>(std::ceil(width));
  tab.roundedHeight = static_cast<int32_t>(std::ceil(height));
  // A native page would take its size through the browser host here; none exist.
  if (!windowHandled && tab.window) tab.window->SetSize(CefSize{tab.roundedWidth, tab.roundedHeight});
  tab.lastSurfaceReport = nullptr;
  Reply(id, {{"requestedScale", scale},
             {"actualScale", tab.nativeWindow ? tab.nativeWindow->backingScaleFactor() : scale},
             {"resizeAck", !serial.empty() && !tab.documentPiP}});
  PublishOwnCEFSurface(tab);
  AcknowledgeResize(tab);
}

namespace {

void ShowTab(Tab& tab) {
  ++tab.visibilityGeneration;
  tab.everShown = true;
  if (tab.clearedHidden) {
    tab.clearedHidden = false;
    if (tab.browserView) tab.browserView->SetVisible(true);
  }
  if (tab.nativePage) return;
  if (tab.externallyHosted) {
    if (tab.window) tab.window->Show();
  } else if (tab.nativeWindow) {
    Conceal(tab.nativeWindow);
    tab.nativeWindow->orderFront();
  }
}

void HideTab(Tab& tab, bool keep) {
  bool hosted = tab.nativePage || tab.externallyHosted;
  if (keep) {
    if (tab.externallyHosted && tab.window) tab.window->Hide();
    if (!hosted && tab.nativeWindow) tab.nativeWindow->orderOut();
    if (hosted) tab.focused = false;
    return;
  }
  if (!hosted) {
    if (tab.nativeWindow) tab.nativeWindow->orderOut();
    return;
  }
  if (!tab.clearedHidden && tab.everShown && tab.browserView && !getenv("NUV_KEEP_ON_HIDE")) {
    HideClearing(tab);
  } else if (!tab.clearedHidden && tab.externallyHosted && tab.window) {
    tab.window->Hide();
  }
  tab.focused = false;
}

}  // namespace

void TabVisible(Tab& tab, const Json& params, const std::string& id) {
  Mark("tab.visible", tab.key);
  tab.visible = B(params, "visible");
  bool keep = B(params, "keep");
  if (tab.visible || keep) tab.snapshotHeld = false;
  // A native page would set its external visibility here, and an open file chooser of a
  // tab hidden without keep would be cancelled; neither exists in this engine.
  if (tab.visible) {
    ShowTab(tab);
  } else {
    HideTab(tab, keep);
  }
  tab.lastSurfaceReport = nullptr;
  PublishOwnCEFSurface(tab);
  if (tab.visible && tab.frozen) {
    tab.frozen = false;
    State(&tab, {{"frozen", false}});
  }
  if (!tab.visible && tab.devToolsReady) {
    CDP(tab, "Emulation.setFocusEmulationEnabled", {{"enabled", false}}, Ignore);
  }
  Reply(id, Json::object());
}

}  // namespace nc
