// Extension action popups as the layer sees them: a popup is a page target of its
// extension that is no tab, shown in the window of the page it belongs to. Headless
// Chromium gives it no native window, so the layer reports its life to the page's
// client (shown when its document is in, closed when its target goes) and closes it
// when asked.
#pragma once

#include <string>

#include "platform/cef/chromium/extensions/extension_popup_browser.h"

namespace cef::chromium {

struct ExtensionPopup {
  std::string extension_id;
  int owner_browser_id = 0;                  // the page whose window holds the popup
  int window_id = 0;                         // Chromium's window id
  std::string session_id;                    // the layer's session on the popup
  std::string closed_reason = "closed";      // "controlled" once the owner closed it
  CefRefPtr<ExtensionPopupBrowser> browser;  // made when the owner first sends input
};

}  // namespace cef::chromium
