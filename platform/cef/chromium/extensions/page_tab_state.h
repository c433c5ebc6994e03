// PageTabState: what Chromium keeps of a page's tab rather than of its document, reached
// through the tab state watch of the tab identity helper (tab_state_watch.h): whether the
// tab makes sound (the client's OnAudioStateChanged), the tab's mute and its zoom.
//
// Chromium mutes and zooms only the tabs of persistent profiles for an extension. An
// off-the-record page keeps the page's own means: its media elements are muted by the
// media watcher (media/page_media.h) and its zoom is emulated by the pixel density of
// its hosted window (hosting/page_hosting.h). A persistent page falls back to them too
// when Chromium refuses.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "platform/cef/chromium/hosting/page_hosting.h"
#include "platform/cef/chromium/media/page_media.h"
#include "platform/cef/chromium/page/page_access.h"

namespace cef::chromium {

class ChromiumBackend;

class PageTabState {
 public:
  PageTabState(PageAccess& page, ChromiumBackend* backend, PageMedia& media, PageHosting& hosting)
      : page_(page), backend_(backend), media_(media), hosting_(hosting) {}

  // An event of the layer's session: the first sign that the page may make sound (an
  // audio context, a playing media element) starts the watch.
  void OnLayerEvent(const std::string& method, const nlohmann::json& params);
  // A report of the watch for this page's tab.
  void OnReport(const nlohmann::json& report);

  void SetAudioMuted(bool mute);
  bool audio_muted() const { return muted_; }
  void SetZoomLevel(double level);
  double zoom_level() const { return zoom_level_; }
  // DevTools takes input points in CSS pixels of the page under an emulated zoom, but in
  // the view's pixels under Chromium's own zoom: the engine's mouse and drag commands,
  // placed in CSS pixels of the zoomed page, are turned back into the view's pixels.
  void PlaceEngineInput(nlohmann::json& message) const;

 private:
  bool OffTheRecord() const;
  // The page's own mute of its media elements, on or off.
  void MutePageMedia(bool mute);
  void StartWatch();

  PageAccess& page_;
  ChromiumBackend* backend_;
  PageMedia& media_;
  PageHosting& hosting_;
  bool watching_ = false;
  bool audible_ = false;
  bool muted_ = false;       // the mute asked for last
  bool page_muted_ = false;  // the page's own media mute holds it
  // Answers of Chromium to an older mute or zoom than the last are not acted on.
  int mute_calls_ = 0;
  int zoom_calls_ = 0;
  double zoom_level_ = 0;
  bool chromium_zoom_ = false;  // zoom_level_ is Chromium's own zoom of the tab
};

}  // namespace cef::chromium
