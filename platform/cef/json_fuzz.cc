// Feeds arbitrary bytes to the strict JSON parser; whatever it accepts must write out and
// read back as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/cef/cef_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CefRefPtr<CefValue> value = CefParseJSON(data, size);
  if (!value) return 0;
  CefString text = CefWriteJSON(value);
  if (text.empty()) std::abort();  // everything the parser accepts can be written
  CefRefPtr<CefValue> again = CefParseJSON(text);
  if (!again || !again->IsEqual(value)) std::abort();
  return 0;
}
