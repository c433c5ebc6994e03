#include "engine/media/native_flags.h"

#include "engine/media/media_state.h"
#include "engine/owner/owner.h"
#include "engine/tabs/tab.h"

namespace nc {

void NativeMediaFlags::OnMediaAccessChange(CefRefPtr<CefBrowser> browser, bool camera,
                                           bool microphone) {
  Tab* tab = Find(browser);
  if (!tab || tab->internal) return;
  MediaState& state = MediaOf(*tab);
  state.camera = camera;
  state.microphone = microphone;
  Event("media.capture", tab, {{"camera", camera}, {"microphone", microphone}});
}

void NativeMediaFlags::OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) {
  Tab* tab = Find(browser);
  if (!tab || tab->internal) return;
  MediaOf(*tab).fullscreen = fullscreen;
  Event("page.fullscreen", tab, {{"fullscreen", fullscreen}});
}

}  // namespace nc
