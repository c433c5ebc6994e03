// The window features of a page's window.open ("width=400", "popup", ...) as the
// popup callback wants them.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/cef/cef_life_span_handler.h"

namespace cef::chromium {

// `features`: the list of Page.windowOpen's windowFeatures; anything else reads as none.
CefPopupFeatures ParseWindowFeatures(const nlohmann::json& features);

}  // namespace cef::chromium
