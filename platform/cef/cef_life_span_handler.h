// CefLifeSpanHandler: a browser's birth (popups included) and death.
#pragma once

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_string.h"
#include "platform/cef/cef_values.h"

class CefClient;

// Where a page asked a new document to open.
enum cef_window_open_disposition_t {
  CEF_WOD_UNKNOWN = 0,
  CEF_WOD_CURRENT_TAB = 1,
  CEF_WOD_SINGLETON_TAB = 2,
  CEF_WOD_NEW_FOREGROUND_TAB = 3,
  CEF_WOD_NEW_BACKGROUND_TAB = 4,
  CEF_WOD_NEW_POPUP = 5,
  CEF_WOD_NEW_WINDOW = 6,
  CEF_WOD_SAVE_TO_DISK = 7,
  CEF_WOD_OFF_THE_RECORD = 8,
  CEF_WOD_IGNORE_ACTION = 9,
  CEF_WOD_SWITCH_TO_TAB = 10,
  CEF_WOD_NEW_PICTURE_IN_PICTURE = 11,
};

// The window features a window.open call asked for.
struct CefPopupFeatures {
  int x = 0;
  bool xSet = false;
  int y = 0;
  bool ySet = false;
  int width = 0;
  bool widthSet = false;
  int height = 0;
  bool heightSet = false;
  // The features ask for a popup window rather than a tab.
  bool isPopup = false;
};

class CefLifeSpanHandler : public virtual CefBaseRefCounted {
 public:
  // A page of `browser` opens `target_url` (the page's window.open waits meanwhile).
  // Return true to refuse the popup: it is closed at once, before its document loads, and
  // the page sees a closed window. To let it open, leave or replace `client`: the new
  // browser gets that client and its OnAfterCreated follows. `frame` is the opener frame.
  virtual bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int popup_id,
                             const CefString& target_url, const CefString& target_frame_name,
                             cef_window_open_disposition_t target_disposition, bool user_gesture,
                             const CefPopupFeatures& popup_features, CefWindowInfo& window_info,
                             CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                             CefRefPtr<CefDictionaryValue>& extra_info,
                             bool* no_javascript_access) {
    return false;
  }
  // The browser exists; it is the first callback that names it.
  virtual void OnAfterCreated(CefRefPtr<CefBrowser> browser) {}
  // The browser is about to close (its page is gone). The result is not used: headless
  // browsers have no window whose close could be taken over.
  virtual bool DoClose(CefRefPtr<CefBrowser> browser) { return false; }
  // The last callback of a browser; afterwards it is invalid.
  virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) {}
};
