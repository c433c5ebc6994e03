// Preference files come from disk and may hold anything: reading one must never crash,
// and whatever is read must be written back as text that reads as the same document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/housekeeping/preferences_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::optional<nc::PreferencesJson> document = nc::ParsePreferences(bytes);
  if (!document) return 0;
  std::optional<nc::PreferencesJson> again =
      nc::ParsePreferences(nc::SerializePreferences(*document));
  if (!again || *again != *document) abort();
  return 0;
}
