// nc::original_caller observes who launched the engine and who talks to it, and reports
// what it saw to the owner; it never refuses anything itself. Observation is off unless
// the owner starts the engine with --observe-original-caller.
#pragma once

#include <optional>
#include <string>

#include "engine/base/values.h"

namespace nc::original_caller {

// Records the two launch arguments before the browser starts. `fd` is standard input.
void CaptureBeforeCEF(int fd, bool enabled, bool gate);
// The transport accepted an owner connection on `fd`, or dropped it.
void ConnectionAccepted(int fd);
void ConnectionDropped();
// The params of the owner's "hello".
void Hello(const Json& params);
// The "nativeOriginalCaller" value of the hello reply.
Json Receipt(const std::string& factoryOwner, const std::string& groupConnection);
// The result of "originalCaller.diagnostic", or none when no connection was observed.
std::optional<Json> DiagnosticReceipt(const std::string& factoryOwner,
                                      const std::string& groupConnection);
// Always false: the caller is observed, never authenticated.
bool Ready();

}  // namespace nc::original_caller
