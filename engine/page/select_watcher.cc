/*
 * Exports the embedded watcher script as a plain pointer and builds the call that answers its open
 * menu.
 */
#include "engine/page/select_watcher.h"

#include "engine/page/select_watcher.js.h"

namespace nc {

const char* const kSelectWatcherSource = kSelectWatcherJs;

std::string SelectReplyExpression(int64_t pageToken, int index) {
  return "window.__nuvSelectWatcher.reply(" + std::to_string(pageToken) + ", " +
         std::to_string(index) + ")";
}

}  // namespace nc
