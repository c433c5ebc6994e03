// The code of a running process seen as signed code: the bundle its executable lies in,
// checked the way a running program is checked rather than a bundle at rest. The
// executable that the process really runs must be the bundle's main executable on disk,
// unchanged from what the bundle's seal records, and the seal must be covered by a
// signature. Who signed it is not judged: a caller of this check asks "which code is
// this", not "do I trust it".
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace security {

struct RunningCode {
  std::string identifier;                // the identifier the bundle was signed for
  std::string unique;                    // lowercase hex SHA-256 of the signed seal
  std::filesystem::path mainExecutable;  // Contents/MacOS/<CFBundleExecutable>
};

// None when the process is gone, runs an executable that is not inside a bundle
// (".../X.app/Contents/MacOS/NAME"), runs a file that was deleted or replaced on disk,
// or when the bundle's signature, its Info.plist or the executable do not match the
// seal. *detail (optional) says why.
std::optional<RunningCode> CheckRunningCode(pid_t pid, std::string* detail = nullptr);

// Hashes the executable that `pid` runs ahead of a check, so that the check itself only
// compares (digests are kept per file version). Checks of large executables under a
// deadline call this first.
void PrepareRunningCode(pid_t pid);

}  // namespace security
