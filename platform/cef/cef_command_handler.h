// CefCommandHandler: the browser's own commands, such as its keyboard shortcuts.
#pragma once

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_life_span_handler.h"

class CefCommandHandler : public virtual CefBaseRefCounted {
 public:
  // The browser is about to run command `command_id` (see cef_id_mappers.h) for `browser`.
  // Return true to take it: the browser then does nothing of its own.
  virtual bool OnChromeCommand(CefRefPtr<CefBrowser> browser, int command_id,
                               cef_window_open_disposition_t disposition) {
    return false;
  }
};
