/*
 * Keeps a tab's media state in step with what the browser reports and passes the news to the
 * owner. Capture and fullscreen changes of an internal tab are dropped, whereas an audio change is
 * still recorded for it and only the State message is withheld. KeepMuted runs here when sound
 * starts.
 */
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

void NativeMediaFlags::OnAudioStateChanged(CefRefPtr<CefBrowser> browser, bool audible) {
  Tab* tab = Find(browser);
  if (!tab) return;
  // Sound can mean that the browser lost the owner's mute, so the mute is restored before the
  // change is recorded.
  if (audible) KeepMuted(*tab, browser);
  if (tab->renderer.audible != audible) {
    tab->renderer.audible = audible;
    if (!tab->internal) State(tab, {{"audible", audible}, {"audibleSource", "native"}});
  }
  MediaState& state = MediaOf(*tab);
  state.nativeAudibleKnown = true;
  state.nativeAudible = audible;
  MediaPublish(*tab);
}

void KeepMuted(Tab& tab, CefRefPtr<CefBrowser> browser) {
  if (!browser || !MediaOf(tab).mutedByOwner) return;
  CefRefPtr<CefBrowserHost> host = browser->GetHost();
  if (!host->IsAudioMuted()) host->SetAudioMuted(true);
}

}  // namespace nc
