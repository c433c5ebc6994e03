// Random UUIDs (version 4) in their canonical upper-case text form: the request ids that
// the engine and its layer give to what waits for an answer.
#pragma once

#include <string>

namespace base {

// 36 characters, "XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX" with Y one of 8, 9, A, B.
std::string RandomUUID();

}  // namespace base
