// What the browser itself says of a tab's media: its camera and microphone capture, its
// full screen and whether it makes sound, kept in the tab's media state and sent to the
// owner ("media.capture", "page.fullscreen", "page.state" and "media.state").
#pragma once

#include "platform/cef/cef_display_handler.h"

namespace nc {

struct Tab;

class NativeMediaFlags : public CefDisplayHandler {
 public:
  void OnMediaAccessChange(CefRefPtr<CefBrowser> browser, bool camera, bool microphone) override;
  void OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) override;
  void OnAudioStateChanged(CefRefPtr<CefBrowser> browser, bool audible) override;

 private:
  NUV_CEF_REFCOUNTING(NativeMediaFlags);
};

// The owner muted the tab: its browser is kept muted (a new page of the tab, a browser
// that lost the mute).
void KeepMuted(Tab& tab, CefRefPtr<CefBrowser> browser);

}  // namespace nc
