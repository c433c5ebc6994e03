// CefBrowser and CefBrowserHost: one browser (one page with its history) and its
// browser-process side.
//
// The backend implements both. Browsers are made asynchronously by
// CefBrowserHost::CreateBrowser: the client's OnAfterCreated hands the new browser over.
// Every method is for the UI thread unless it says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_devtools_message_observer.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_request_context.h"
#include "platform/cef/cef_run_file_dialog.h"
#include "platform/cef/cef_ssl_info.h"
#include "platform/cef/cef_string.h"
#include "platform/cef/cef_values.h"

struct CefRect;  // cef_window.h

class CefBrowserHost;
class CefClient;

// Where a new browser's view goes. The backend's pages are headless: kept for the
// callers' sake.
struct CefWindowInfo {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool hidden = false;
};

// Per-browser settings; none changes anything in this backend yet.
struct CefBrowserSettings {
  size_t size = sizeof(CefBrowserSettings);
  uint32_t background_color = 0;  // 0xAARRGGBB; 0 keeps Chromium's
};

class CefBrowser : public virtual CefBaseRefCounted {
 public:
  // False once the browser has closed.
  virtual bool IsValid() = 0;
  virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
  // Unique in the process, never reused, greater than 0.
  virtual int GetIdentifier() = 0;
  virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
  virtual bool IsPopup() = 0;
  virtual bool HasDocument() = 0;
  virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
  // Null when the id names no frame of this browser.
  virtual CefRefPtr<CefFrame> GetFrameByIdentifier(const CefString& identifier) = 0;
  virtual void GetFrameIdentifiers(std::vector<CefString>& identifiers) = 0;

  virtual bool IsLoading() = 0;
  virtual bool CanGoBack() = 0;
  virtual bool CanGoForward() = 0;
  virtual void GoBack() = 0;
  virtual void GoForward() = 0;
  virtual void Reload() = 0;
  virtual void ReloadIgnoreCache() = 0;
  virtual void StopLoad() = 0;
};

class CefBrowserHost : public virtual CefBaseRefCounted {
 public:
  // Starts making a browser in `request_context` (null: the global context) that loads
  // `url`. Returns false when it cannot start (no browser process, closed context);
  // otherwise the client's life-span handler gets OnAfterCreated later.
  static bool CreateBrowser(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                            const CefString& url, const CefBrowserSettings& settings,
                            CefRefPtr<CefDictionaryValue> extra_info,
                            CefRefPtr<CefRequestContext> request_context);

  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  // force_close false: the page's beforeunload runs first and may keep it open.
  // force_close true: closes without asking the page. Either way DoClose and then
  // OnBeforeClose follow once the page is gone.
  virtual void CloseBrowser(bool force_close) = 0;
  // Starts a close that asks the page; returns true only when the browser is already
  // closed, false while the close is under way or was refused.
  virtual bool TryCloseBrowser() = 0;
  virtual CefRefPtr<CefClient> GetClient() = 0;
  virtual CefRefPtr<CefRequestContext> GetRequestContext() = 0;
  // The id of the browser that opened this one; 0 when none.
  virtual int GetOpenerIdentifier() = 0;

  // DevTools messages on this browser's own protocol session. Messages without a
  // "sessionId" go to the page; with one, to that child session (an iframe or worker
  // the caller attached). Ids are the caller's: the layer keeps them apart from its own.
  // Returns false for a message that is not a JSON object with an integer "id" and a
  // string "method", or when the browser is closed.
  virtual bool SendDevToolsMessage(const void* message, size_t message_size) = 0;
  // Sends {"id", "method", "params"}; a `message_id` of 0 takes the next free id.
  // Returns the id used, 0 on failure.
  virtual int ExecuteDevToolsMethod(int message_id, const CefString& method,
                                    CefRefPtr<CefDictionaryValue> params) = 0;
  // The observer sees this browser's protocol traffic until the registration is released.
  virtual CefRefPtr<CefRegistration> AddDevToolsMessageObserver(
      CefRefPtr<CefDevToolsMessageObserver> observer) = 0;

  // The page's zoom level: 0 is 100%, each step up or down multiplies the factor by 1.2.
  // The page lays out at its zoom (its CSS viewport is the view's size over the factor).
  virtual double GetZoomLevel() = 0;
  virtual void SetZoomLevel(double level) = 0;
  // Shows a file dialog; `callback` hears the chosen paths on the main thread, later.
  virtual void RunFileDialog(cef_file_dialog_mode_t mode, const CefString& title,
                             const CefString& default_file_path,
                             const std::vector<CefString>& accept_filters,
                             CefRefPtr<CefRunFileDialogCallback> callback) = 0;
  // Mutes the tab's sound: Chromium silences the whole tab after the page where it can
  // (the page plays on and sees nothing of it); elsewhere the page's media elements fall
  // silent until the tab is unmuted. IsAudioMuted tells the mute asked for last.
  virtual void SetAudioMuted(bool mute) {}
  virtual bool IsAudioMuted() { return false; }
  // Leaves the page's element full screen.
  virtual void ExitFullscreen(bool will_cause_resize) {}

  // Extra of the engine's build: the page's identity in Chromium's extension APIs,
  // {"extensionTabId", "extensionWindowId", "browserId"}, or null when Chromium knows the
  // page as no tab. `done` runs later on the UI thread.
  using ExternalPageStateDone = std::function<void(CefRefPtr<CefDictionaryValue> state)>;
  virtual void GetExternalPageState(ExternalPageStateDone done) { done(nullptr); }

  // The history entry the browser shows, with the security of its document; null before
  // the first document.
  virtual CefRefPtr<CefNavigationEntry> GetVisibleNavigationEntry() { return nullptr; }
  // Extra of the engine's build: puts this page into the owner's tab group of `anchor`'s
  // window at `index`, the group's active page when `active`. False when it cannot join:
  // either page is closed, or they belong to different request contexts (a window holds
  // the pages of one profile).
  virtual bool JoinExternalTabGroup(CefRefPtr<CefBrowser> anchor, int index, bool active) {
    return false;
  }
  // Extra of the engine's build: places, focuses or (`close`) closes the extension popup
  // `token` of this page. False when the page holds no such popup.
  virtual bool ControlExtensionPopup(const CefString& token, const CefRect& anchor, bool focused,
                                     bool close) {
    return false;
  }
  // Extra of the engine's build: the browser of the extension popup `token` of this page,
  // through which DevTools commands (the owner's input) reach the popup's document. Null
  // when the page holds no such popup.
  virtual CefRefPtr<CefBrowser> GetExtensionPopupBrowser(const CefString& token) { return nullptr; }

  // Extras of the engine's build: the extension surfaces of this page. Each answers
  // through its `done`, later, on the UI thread.
  using ExtensionDone = std::function<void(bool accepted)>;
  // Opens extension `extension_id`'s action for this page at `anchor`: its popup, or its
  // click listeners when it has none. False when it has no enabled action here.
  virtual void OpenExtensionAction(const CefString& extension_id, const CefRect& anchor,
                                   ExtensionDone done) {
    done(false);
  }
  // Runs `command` of the extension for this page. False for a command its manifest
  // does not declare.
  virtual void RunExtensionCommand(const CefString& extension_id, const CefString& command,
                                   ExtensionDone done) {
    done(false);
  }
  // The items of the extension's action menu (null when it has none here), and one of
  // them run for this page.
  using ExtensionMenuDone = std::function<void(CefRefPtr<CefListValue> items)>;
  virtual void GetExtensionActionMenu(const CefString& extension_id, ExtensionMenuDone done) {
    done(nullptr);
  }
  virtual void RunExtensionActionMenuItem(const CefString& extension_id, const CefString& item,
                                          ExtensionDone done) {
    done(false);
  }
  // Extras of the engine's build for a page in a native browser window: the buttons of
  // Chromium's own interface around it (its toolbar, and the menus and bubbles the window
  // shows), read through the desktop's accessibility bus. `done` runs later on the UI
  // thread, with null and an error text when they cannot be read.
  using NativeToolbarDone =
      std::function<void(CefRefPtr<CefDictionaryValue> result, const CefString& error)>;
  // {"buttons": [{"role", "label", "help", "identifier": texts, "value": number or null,
  // "x", "y", "width", "height": the screen extents}], "childWindows": count}.
  virtual void ReadNativeToolbar(NativeToolbarDone done) {
    done(nullptr, "The page has no native window");
  }
  // Presses the one pressable button labelled `name` (in any case) when exactly one is:
  // {"matches": count, "pressed": bool, "childWindows": count}.
  virtual void PressNativeToolbarButton(const CefString& name, NativeToolbarDone done) {
    done(nullptr, "The page has no native window");
  }
  // An omnibox event of the extension's keyword: `input` holds "event", "text",
  // "requestId" and "disposition". Null when refused; the suggestions the extension
  // gives come later as an extension report of the page ("omniboxSuggestions").
  using ExtensionOmniboxDone = std::function<void(CefRefPtr<CefDictionaryValue> result)>;
  virtual void SendExtensionOmniboxInput(const CefString& extension_id,
                                         CefRefPtr<CefDictionaryValue> input,
                                         ExtensionOmniboxDone done) {
    done(nullptr);
  }
};
