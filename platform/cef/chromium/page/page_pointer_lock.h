// PagePointerLock: a page's pointer lock. The pointer-lock watcher (pointer_lock_watcher.h)
// tells which frames of the page hold the lock; the client hears OnPointerLockChange when
// the page as a whole gains or loses it. Escape among the engine's keys releases the lock,
// as the browser's own Escape does: Chromium never hands keys that come over DevTools to
// the browser.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "platform/cef/chromium/page/page_access.h"

namespace cef::chromium {

class PagePointerLock {
 public:
  explicit PagePointerLock(PageAccess& page) : page_(page) {}

  // An event of the layer's session: the watcher's contexts and reports.
  void OnLayerEvent(const std::string& method, const nlohmann::json& params);
  // A key press the engine sent to the page, by its Windows key code.
  void OnEngineKeyDown(int windows_key_code);
  // The page's renderer is gone, and its lock with it.
  void Reset();

 private:
  void Report();

  PageAccess& page_;
  // The watcher's context id -> its frame id, and the frames whose document holds the lock.
  std::map<int, std::string> contexts_;
  std::set<std::string> locked_frames_;
  bool reported_locked_ = false;
};

}  // namespace cef::chromium
