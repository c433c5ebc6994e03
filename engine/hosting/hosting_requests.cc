#include "engine/hosting/hosting_requests.h"

#include <cmath>
#include <cstdlib>

#include "engine/devtools/cdp.h"
#include "engine/hosting/page_views.h"
#include "engine/hosting/surface.h"
#include "engine/hosting/window.h"
#include "engine/owner/reply.h"
#include "engine/tabs/client.h"
#include "engine/tabs/tab.h"
#include "platform/appkit/application.h"
#include "platform/appkit/window.h"
#include "platform/cef/cef_browser.h"

namespace nc {

namespace {

constexpr double kMinSide = 1;
constexpr double kMaxSide = 16384;
constexpr double kMinScale = 0.5;
constexpr double kMaxScale = 4;

bool HasMainContext(const Tab& tab) {
  if (tab.script.mainFrameId.empty()) return false;
  for (const auto& [context, frame] : tab.script.defaultContexts) {
    if (frame == tab.script.mainFrameId) return true;
  }
  return false;
}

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

void TabState(Tab& tab, const Json&, const std::string& id) {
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
