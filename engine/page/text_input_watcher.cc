/*
 * Exports the embedded text-input watcher script as a plain pointer.
 */
#include "engine/page/text_input_watcher.h"

#include "engine/page/text_input_watcher.js.h"

namespace nc {

const char* const kTextInputWatcherSource = kTextInputWatcherJs;

}  // namespace nc
