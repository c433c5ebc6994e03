// The engine's own owner methods, which need no tab: "debug.windowPoll" (the poll tick's
// counters, for probe runs), "originalCaller.diagnostic", "transport.metrics" and
// "shutdown".
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

void WindowPoll(const Json& params, const std::string& id);
void OriginalCallerDiagnostic(const Json& params, const std::string& id);
void TransportMetrics(const Json& params, const std::string& id);
void ShutdownRequest(const Json& params, const std::string& id);

}  // namespace nc
