// "hello": the owner's first request on a connection. It makes the client ready, brings
// the new owner up to date on existing tabs and answers with the engine's capabilities.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

void Hello(const std::string& id, const Json& params);

}  // namespace nc
