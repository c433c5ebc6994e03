/*
 * Converts CEF values to Json by writing them out as JSON text and parsing that text again.
 */
#include "engine/tabs/native_values.h"

#include "platform/base/json_depth.h"
#include "platform/cef/cef_parser.h"

namespace nc {

Json NativeValue(CefRefPtr<CefValue> value) {
  if (!value) return nullptr;
  // Text that fails to parse comes back discarded and is turned into null.
  Json parsed =
      base::ParseOutsideJSON(CefWriteJSON(value, JSON_WRITER_DEFAULT).ToString(), "native value");
  return parsed.is_discarded() ? Json(nullptr) : parsed;
}

Json NativeDictionary(CefRefPtr<CefDictionaryValue> dictionary) {
  CefRefPtr<CefValue> value = CefValue::Create();
  if (!dictionary || !value->SetDictionary(dictionary)) return Json::object();
  Json parsed = NativeValue(value);
  // Callers can read keys without checking the type first.
  return parsed.is_object() ? parsed : Json::object();
}

}  // namespace nc
