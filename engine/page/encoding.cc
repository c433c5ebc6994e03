/*
 * Makes random UUID strings and checks that a text is a UUID of 36 characters.
 */
#include "engine/page/encoding.h"

#include <uuid/uuid.h>

#include "store/uuid.h"

namespace nc {

std::string NewUuid() { return NuvStore::randomUUID(); }

bool IsUuid(std::string_view text) {
  if (text.size() != 36) return false;
  // uuid_parse needs a terminated string, which a string_view does not promise.
  std::string copy(text);
  uuid_t parsed;
  return uuid_parse(copy.c_str(), parsed) == 0;
}

}  // namespace nc
