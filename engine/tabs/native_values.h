// The layer's values as owner values: what the engine's build hands over in its own value
// family (reports, asks, menus) goes to the owner as plain JSON.
#pragma once

#include "engine/base/values.h"
#include "platform/cef/cef_values.h"

namespace nc {

// `value` as JSON; null when there is none.
Json NativeValue(CefRefPtr<CefValue> value);
// `dictionary` as a JSON object; an empty object when there is none.
Json NativeDictionary(CefRefPtr<CefDictionaryValue> dictionary);

}  // namespace nc
