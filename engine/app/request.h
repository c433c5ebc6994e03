// nc::Request: the single entry of every owner request. It checks the envelope, records
// the id with its deadline, answers "hello", checks typed parameters and routes the method
// along the dispatch chain. Every request that passes the id checks gets exactly one reply.
#pragma once

#include "engine/base/values.h"

namespace nc {

void Request(const Json& message);

// The "timeout" of a request in seconds: 20 unless a finite number, clamped to 1..300.
double RequestTimeout(const Json& message);

// The error text for the first typed parameter of `params` that breaks its rule, or ""
// when all are well formed.
std::string TypedParameterError(const Json& params);

}  // namespace nc
