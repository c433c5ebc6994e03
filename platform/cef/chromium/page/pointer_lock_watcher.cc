/*
 * Exposes the watcher script's text through one pointer with external linkage.
 */
#include "platform/cef/chromium/page/pointer_lock_watcher.h"

#include "platform/cef/chromium/page/pointer_lock_watcher.js.h"

namespace cef::chromium {

const char* const kPointerLockWatcherSource = kPointerLockWatcherJs;

}  // namespace cef::chromium
