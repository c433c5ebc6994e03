// CefDisplayHandler: what a browser shows (address, title, icon, cursor, full screen).
#pragma once

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_string.h"
#include "platform/cef/cef_values.h"

#include <cstdint>
#include <vector>

// The kinds of mouse cursor a page can show (the CSS cursor keywords, resolved).
enum cef_cursor_type_t {
  CT_POINTER = 0,
  CT_CROSS = 1,
  CT_HAND = 2,
  CT_IBEAM = 3,
  CT_WAIT = 4,
  CT_HELP = 5,
  CT_EASTRESIZE = 6,
  CT_NORTHRESIZE = 7,
  CT_NORTHEASTRESIZE = 8,
  CT_NORTHWESTRESIZE = 9,
  CT_SOUTHRESIZE = 10,
  CT_SOUTHEASTRESIZE = 11,
  CT_SOUTHWESTRESIZE = 12,
  CT_WESTRESIZE = 13,
  CT_NORTHSOUTHRESIZE = 14,
  CT_EASTWESTRESIZE = 15,
  CT_NORTHEASTSOUTHWESTRESIZE = 16,
  CT_NORTHWESTSOUTHEASTRESIZE = 17,
  CT_COLUMNRESIZE = 18,
  CT_ROWRESIZE = 19,
  CT_MIDDLEPANNING = 20,
  CT_MOVE = 29,
  CT_VERTICALTEXT = 30,
  CT_CELL = 31,
  CT_CONTEXTMENU = 32,
  CT_ALIAS = 33,
  CT_PROGRESS = 34,
  CT_NODROP = 35,
  CT_COPY = 36,
  CT_NONE = 37,
  CT_NOTALLOWED = 38,
  CT_ZOOMIN = 39,
  CT_ZOOMOUT = 40,
  CT_GRAB = 41,
  CT_GRABBING = 42,
  CT_CUSTOM = 45,
};

// The picture of a custom cursor: BGRA pixels, 4 bytes each.
struct CefCursorInfo {
  int hotspot_x = 0;
  int hotspot_y = 0;
  float image_scale_factor = 1;
  const void* buffer = nullptr;
  int width = 0;
  int height = 0;
};

// The platform's own cursor object; the layer has none to give (null).
using CefCursorHandle = void*;

// A colour as ARGB, eight bits each.
using cef_color_t = uint32_t;

class CefDisplayHandler : public virtual CefBaseRefCounted {
 public:
  // A frame's URL changed (a new document or a same-document navigation).
  virtual void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                               const CefString& url) {}
  // The main document's title changed (reported when it is not empty).
  virtual void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) {}
  // The text of the browser's status line: the URL of the link under the pointer, empty
  // when the pointer left it.
  virtual void OnStatusMessage(CefRefPtr<CefBrowser> browser, const CefString& value) {}
  // The main document's icon candidates changed, in the document's order.
  virtual void OnFaviconURLChange(CefRefPtr<CefBrowser> browser,
                                  const std::vector<CefString>& icon_urls) {}
  // The page entered or left full screen.
  virtual void OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) {}
  // The page's cursor changed. `custom_cursor_info` is used for CT_CUSTOM only. Return
  // true when the client shows the cursor itself.
  virtual bool OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor,
                              cef_cursor_type_t type, const CefCursorInfo& custom_cursor_info) {
    return false;
  }
  // The page's camera or microphone capture started or ended.
  virtual void OnMediaAccessChange(CefRefPtr<CefBrowser> browser, bool has_video_access,
                                   bool has_audio_access) {}

  // Extra of the engine's build: the tab of `browser` began or stopped making sound, as
  // the browser hears its output (a muted tab that plays still counts as audible).
  virtual void OnAudioStateChanged(CefRefPtr<CefBrowser> browser, bool audible) {}
  // Extra of the engine's build: the page locked the pointer (the web Pointer Lock API) or
  // released it. While it is locked, the page reads relative movement from the mouse
  // events it gets.
  virtual void OnPointerLockChange(CefRefPtr<CefBrowser> browser, bool locked) {}
  // Extra of the engine's build: the colour of the page's background changed: the top
  // document's root background (the body's when the root has none). `has_color` is false
  // when neither has one; `color` is ARGB.
  virtual void OnBackgroundColorChange(CefRefPtr<CefBrowser> browser, cef_color_t color,
                                       bool has_color) {}

  // Extra of the engine's build: an extension made the tab of `browser` (its worker's
  // chrome.tabs.create). `report` holds "extensionId", "tabId", "windowId", "index",
  // "active", "pinned", "url" and "openerBrowserId" (0 when none). Raised once, right
  // after the browser's OnAfterCreated when the report came first.
  virtual void OnExtensionTabCreated(CefRefPtr<CefBrowser> browser,
                                     CefRefPtr<CefDictionaryValue> report) {}
  // Extra of the engine's build: an extension asked the owner something about the tab of
  // `browser`. `report` holds "requestedKind" ("activate", "focus", "sidePanel",
  // "sidePanelOptions" or "tabOperation"), "extensionId", "tabId" and the fields of its
  // kind: "panelURL"; "path" and "enabled" (0 or 1) when set; "operation" (1: moved,
  // 2: pinned or unpinned), "index", "windowId" and "pinned".
  virtual void OnExtensionTabRequest(CefRefPtr<CefBrowser> browser,
                                     CefRefPtr<CefDictionaryValue> report) {}
  // Extra of the engine's build: the life of an extension popup shown for `browser`'s
  // page. `report` holds "state" ("shown", "frame" or "closed"), "token", "extensionId",
  // "windowNumber", "contextId", "pixelWidth", "pixelHeight", "scale" and, when closed,
  // "closedReason".
  virtual void OnExtensionPopup(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefDictionaryValue> report) {}
};
