// Random UUIDs in canonical upper-case text form.
#pragma once

#include <string>

namespace NuvStore {

std::string randomUUID();

}  // namespace NuvStore
