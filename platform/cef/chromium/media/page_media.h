// PageMedia: a page's renderer side of media and health: the media watcher's contexts and
// reports (media_watcher.h), the renderer messages the browser sends to a frame (a health
// ping, a media action), tab muting and leaving full screen. Every message to a frame
// becomes an evaluation in the watcher's world of that frame, so an answer is a real round
// trip through the frame's renderer: a renderer whose main thread is stuck answers nothing.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/cef/cef_process_message.h"
#include "platform/cef/chromium/page/page_access.h"

namespace cef::chromium {

class PageMedia {
 public:
  explicit PageMedia(PageAccess& page) : page_(page) {}

  // An event of the layer's session: the watcher's contexts and reports, and the page's
  // audio contexts.
  void OnLayerEvent(const std::string& method, const nlohmann::json& params);
  // A renderer message for frame `frame_id`, answered by the frame's watcher.
  void SendRendererMessage(const std::string& frame_id, CefRefPtr<CefProcessMessage> message);
  void SetAudioMuted(bool mute);
  bool audio_muted() const { return audio_muted_; }
  void ExitFullscreen();

 private:
  void OnWebAudioEvent(const std::string& method, const nlohmann::json& params);
  // The watcher's context in the frame, 0 when it has none.
  int ContextOf(const std::string& frame_id) const;
  void EvaluateInWorld(const std::string& frame_id, const std::string& expression,
                       PageAccess::Reply reply);
  // Hands the client a message from the renderer side of a frame that is still valid.
  void DeliverRendererMessage(const std::string& frame_id, CefRefPtr<CefProcessMessage> message);

  PageAccess& page_;
  // Frame id -> the watcher's context in that frame.
  std::map<std::string, int> contexts_;
  // The page's audio contexts (id -> running and realtime), and how many run.
  std::map<std::string, bool> audio_contexts_;
  int web_audio_running_ = 0;
  bool audio_muted_ = false;
};

}  // namespace cef::chromium
