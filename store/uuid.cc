/*
 * Makes random UUIDs with libuuid; the buffer holds 36 characters and a terminator.
 */
#include "store/uuid.h"

#include <uuid/uuid.h>

namespace NuvStore {

std::string randomUUID() {
  uuid_t bytes;
  uuid_generate_random(bytes);
  char text[37];
  uuid_unparse_upper(bytes, text);
  return text;
}

}  // namespace NuvStore
