// The command line that NuvCore accepts: the switches its owner launches it with, plus
// --help and --version for a person at a terminal. Everything else is refused before the
// launch begins, so a mistyped switch never reaches Chromium unnoticed.
#pragma once

#include <cstdio>
#include <optional>

namespace nc {

// The status for a command line that is invalid on its own (see the README's table).
inline constexpr int kExitInvalidLaunch = 2;

// Answers --help and --version on `out` (status 0) and refuses an unknown switch or a
// stray argument on `err` (status kExitInvalidLaunch). Returns nothing when the launch
// goes on; the launch itself then checks the values of the switches.
std::optional<int> AnswerCommandLine(int argc, const char* const* argv, FILE* out, FILE* err);

}  // namespace nc
