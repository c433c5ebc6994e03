/*
 * Checks an id's length and letters, not whether such an extension exists.
 */
#include "engine/extensions/extension_id.h"

namespace nc {

bool ExtensionValidID(std::string_view id) {
  if (id.size() != 32) return false;
  for (char letter : id) {
    if (letter < 'a' || letter > 'p') return false;
  }
  return true;
}

}  // namespace nc
