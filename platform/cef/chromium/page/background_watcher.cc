/*
 * Defines the header's extern source pointer as the embedded script text.
 */
#include "platform/cef/chromium/page/background_watcher.h"

#include "platform/cef/chromium/page/background_watcher.js.h"

namespace cef::chromium {

const char* const kBackgroundWatcherSource = kBackgroundWatcherJs;

}  // namespace cef::chromium
