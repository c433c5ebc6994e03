// The browser's developer-tools shortcuts (F12 and the like): the owner opens its own
// developer tools, so each becomes "page.devToolsCommand" and the browser never opens
// its own.
#pragma once

#include "platform/cef/cef_command_handler.h"

namespace nc {

class DevToolsCommands : public CefCommandHandler {
 public:
  bool OnChromeCommand(CefRefPtr<CefBrowser> browser, int commandId,
                       cef_window_open_disposition_t disposition) override;

 private:
  NUV_CEF_REFCOUNTING(DevToolsCommands);
};

}  // namespace nc
