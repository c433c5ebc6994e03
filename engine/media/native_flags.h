// What the browser itself says of a tab's media: its camera and microphone capture and
// its full screen, kept in the tab's media state and sent to the owner ("media.capture",
// "page.fullscreen").
#pragma once

#include "platform/cef/cef_display_handler.h"

namespace nc {

class NativeMediaFlags : public CefDisplayHandler {
 public:
  void OnMediaAccessChange(CefRefPtr<CefBrowser> browser, bool camera, bool microphone) override;
  void OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) override;

 private:
  NUV_CEF_REFCOUNTING(NativeMediaFlags);
};

}  // namespace nc
