/*
 * Answers the owner's requests to describe, resize, and show or hide a tab. The handlers work on
 * the tab's TabHosting record and on whichever window it has: a CEF window, or a native one for
 * extension windows. Resizing and visibility changes first update the record, then the window, and
 * then call PublishOwnCEFSurface, which therefore runs with the new state in place. ShowTab and
 * HideTab do the window part of a visibility change.
 */
#include "engine/hosting/hosting_requests.h"

#include <cmath>
#include <cstdlib>

#include "engine/cdp/cdp.h"
#include "engine/cdp/session_listener.h"
#include "engine/cdp/tab_devtools.h"
#include "engine/hosting/page_views.h"
#include "engine/hosting/surface.h"
#include "engine/hosting/tab_hosting.h"
#include "engine/hosting/window.h"
#include "engine/owner/reply.h"
#include "engine/tabs/client.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"
#include "platform/appkit/application.h"
#include "platform/appkit/window.h"
#include "platform/cef/cef_browser.h"

namespace nc {

namespace {

constexpr double kMinSide = 1;
constexpr double kMaxSide = 16384;
constexpr double kMinScale = 0.5;
constexpr double kMaxScale = 4;

// Only extension windows have a page rectangle of their own.
Json PageRect(const Tab& tab) {
  return NSStringFromRect(ExtensionPageRect(HostingOf(tab).nativeWindow));
}

Json Geometry(const Tab& tab) {
  const TabHosting& hosting = HostingOf(tab);
  const std::shared_ptr<NSWindow>& window = hosting.nativeWindow;
  return {{"windowClass", window ? window->className() : ""},
          {"frame", window ? NSStringFromRect(window->frame()) : ""},
          {"content", window ? NSStringFromRect(window->contentView()->frame()) : ""},
          {"styleMask", window ? window->styleMask() : 0},
          {"requested", {hosting.logicalWidth, hosting.logicalHeight}},
          {"views", static_cast<bool>(hosting.window)}};
}

Json Producer(const Tab& tab) {
  const TabHosting& hosting = HostingOf(tab);
  const std::shared_ptr<NSWindow>& window = hosting.nativeWindow;
  // The answer may be unknown; it is then reported as null and not as false.
  std::optional<bool> onScreen = WindowOnScreen(window);
  return {{"visible", window && window->isVisible()},
          {"key", window && window->isKeyWindow()},
          {"externallyHosted", hosting.externallyHosted},
          {"windowNumber", window ? window->windowNumber() : 0},
          {"onScreen", onScreen ? Json(*onScreen) : Json(nullptr)},
          {"appActive", NSApplication::shared().isActive()},
          {"alpha", window ? window->alphaValue() : 0.0},
          {"logicalVisible", hosting.window && hosting.window->IsVisible()},
          {"logicalActive", hosting.window && hosting.window->IsActive()}};
}

}  // namespace

// Needs a tab that already has its browser, which is used without a test. Windows and the request
// context may be missing and then give 0, an empty string or false.
void TabState(Tab& tab, const Json&, const std::string& id) {
  const TabHosting& hosting = HostingOf(tab);
  CefRefPtr<CefBrowser> browser = tab.browser;
  CefRefPtr<CefRequestContext> context = browser->GetHost()->GetRequestContext();
  // This engine makes no external pages: no receipt, no external focus.
  Reply(id, {
                {"url", browser->GetMainFrame()->GetURL().ToString()},
                {"loading", browser->IsLoading()},
                {"canGoBack", browser->CanGoBack()},
                {"canGoForward", browser->CanGoForward()},
                {"hasDocument", browser->HasDocument()},
                {"hasMainContext", MainFrameHasMainWorld(tab)},
                {"cachePath", context ? context->GetCachePath().ToString() : ""},
                {"devToolsReady", DevToolsOf(tab).devToolsReady},
                {"nativeExtensionWindow", tab.creation.nativeExtensionWindow},
                {"nativeWindow", hosting.nativeWindow ? hosting.nativeWindow->windowNumber() : 0},
                {"contextId", Context(hosting.nativeWindow)},
                {"nativePage", nullptr},
                {"pageRect", PageRect(tab)},
                {"rendererPID", tab.renderer.rendererPid},
                {"audioMuted", false},
                {"audible", false},
                {"focused", false},
                {"discarded", tab.lifecycle.discarded},
                {"frozen", tab.lifecycle.frozen},
                {"backgroundColor",
                 tab.load.backgroundColor ? Json(*tab.load.backgroundColor) : Json(nullptr)},
                {"geometry", Geometry(tab)},
                {"producer", Producer(tab)},
            });
}

void TabResize(Tab& tab, const Json& params, const std::string& id) {
  TabHosting& hosting = HostingOf(tab);
  double width = N(params, "width");
  double height = N(params, "height");
  double scale = N(params, "scale");
  // Such a tab can be resized without a CEF window; any other tab needs `hosting.window`.
  bool ownWindow = tab.creation.nativeExtensionWindow || hosting.chromeWindow;
  // Written so that NaN fails too.
  if (!(width >= kMinSide && width <= kMaxSide) || !(height >= kMinSide && height <= kMaxSide) ||
      !(scale >= kMinScale && scale <= kMaxScale) || !(hosting.window || ownWindow)) {
    // Refused before anything is stored, so a bad request leaves the old size, scale and serial in
    // place.
    ReplyError(id, "Invalid size or unready window");
    return;
  }
  hosting.logicalWidth = width;
  hosting.logicalHeight = height;
  hosting.requestedScale = scale;
  PageFollowScale(tab, scale);
  // A window of its own is resized here, except a picture-in-picture window, which keeps
  // the size its page asked for.
  if (ownWindow && !tab.creation.documentPiP)
    ResizeExtensionWindow(hosting.nativeWindow, width, height);
  std::string serial = S(params, "serial");
  // Stored even when empty, so a request without a serial also replaces the one before it.
  hosting.resizeSerial = serial;
  // The CEF window takes whole units, so sizes are rounded up to leave no part uncovered: 800.5
  // becomes 801, while `logicalWidth` keeps 800.5.
  hosting.roundedWidth = static_cast<int32_t>(std::ceil(width));
  hosting.roundedHeight = static_cast<int32_t>(std::ceil(height));
  if (!ownWindow && hosting.window)
    hosting.window->SetSize(CefSize{hosting.roundedWidth, hosting.roundedHeight});
  hosting.lastSurfaceReport = nullptr;
  // The reply goes out before the surface is published and the resize acknowledged. "resizeAck" is
  // true only for a request with a serial on a tab that is not picture-in-picture: serial "7" on
  // an ordinary tab gives true, an empty one false.
  Reply(id,
        {{"requestedScale", scale},
         {"actualScale", hosting.nativeWindow ? hosting.nativeWindow->backingScaleFactor() : scale},
         {"resizeAck", !serial.empty() && !tab.creation.documentPiP}});
  PublishOwnCEFSurface(tab);
  AcknowledgeResize(tab);
}

namespace {

void ShowTab(Tab& tab) {
  TabHosting& hosting = HostingOf(tab);
  ++hosting.visibilityGeneration;
  hosting.everShown = true;
  // Undoes a clearing hide, after which the browser view has to be made visible again before its
  // window is shown.
  if (hosting.clearedHidden) {
    hosting.clearedHidden = false;
    if (hosting.browserView) hosting.browserView->SetVisible(true);
  }
  if (hosting.externallyHosted) {
    if (hosting.window) hosting.window->Show();
  } else if (hosting.nativeWindow) {
    // Goes before orderFront, so its effect is already in place when the window comes to the
    // front.
    Conceal(hosting.nativeWindow);
    hosting.nativeWindow->orderFront();
  }
}

// A window that is not externally hosted is just ordered out, whatever `keep` says. For a hosted
// one, `keep` hides the window and leaves the view alone, while a plain hide goes through
// HideClearing.
void HideTab(Tab& tab, bool keep) {
  TabHosting& hosting = HostingOf(tab);
  if (!hosting.externallyHosted) {
    if (hosting.nativeWindow) hosting.nativeWindow->orderOut();
    return;
  }
  if (keep) {
    if (hosting.window) hosting.window->Hide();
    return;
  }
  // A tab that was never shown, has no browser view, or runs with NUV_KEEP_ON_HIDE set to any
  // value gets a simple hide instead. One that is already cleared is left as it is by both
  // branches.
  if (!hosting.clearedHidden && hosting.everShown && hosting.browserView &&
      !getenv("NUV_KEEP_ON_HIDE")) {
    HideClearing(tab);
  } else if (!hosting.clearedHidden && hosting.window) {
    hosting.window->Hide();
  }
}

}  // namespace

void TabVisible(Tab& tab, const Json& params, const std::string& id) {
  Mark("tab.visible", tab.key);
  TabHosting& hosting = HostingOf(tab);
  hosting.visible = B(params, "visible");
  if (!hosting.visible) hosting.focused = false;  // a hidden page has no focus to keep
  bool keep = B(params, "keep");
  // Only a hide without `keep` leaves a held snapshot held.
  if (hosting.visible || keep) hosting.snapshotHeld = false;
  if (hosting.visible) {
    ShowTab(tab);
  } else {
    HideTab(tab, keep);
    // Observers are told after the window has been dealt with, and only about hiding.
    NotifyTabObservers([&](TabObserver& observer) { observer.OnTabHidden(tab, keep); });
  }
  hosting.lastSurfaceReport = nullptr;
  PublishOwnCEFSurface(tab);
  if (hosting.visible && tab.lifecycle.frozen) {
    tab.lifecycle.frozen = false;
    // A shown page runs: resume the page that "tab.freeze" froze.
    CDP(tab, "Page.setWebLifecycleState", {{"state", "active"}}, Ignore);
    State(&tab, {{"frozen", false}});
  }
  // Before the tools session is ready the command is left out, not queued.
  if (!hosting.visible && DevToolsOf(tab).devToolsReady) {
    CDP(tab, "Emulation.setFocusEmulationEnabled", {{"enabled", false}}, Ignore);
  }
  // Does not wait for the DevTools commands above, whose answers are ignored.
  Reply(id, Json::object());
}

}  // namespace nc
