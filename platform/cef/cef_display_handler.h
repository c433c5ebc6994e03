// CefDisplayHandler: what a browser shows (address and title).
#pragma once

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_string.h"
#include "platform/cef/cef_values.h"

class CefDisplayHandler : public virtual CefBaseRefCounted {
 public:
  // A frame's URL changed (a new document or a same-document navigation).
  virtual void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                               const CefString& url) {}
  // The main document's title changed (reported when it is not empty).
  virtual void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) {}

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
