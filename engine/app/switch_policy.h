// The browser switch policy: the Chromium switches NuvCore runs with, merged after the
// owner's own so that nothing the owner gave is removed, and the choice of helper
// program for each child process.
#pragma once

#include <string>

#include "platform/cef/cef_command_line.h"

namespace nuvcore {

// Adds "skip_validation" to "disable-dawn-features" unless it is already one of its
// comma-separated pieces.
template <class CommandLine>
void ApplyGpuStabilityPolicy(CommandLine& commandLine) {
  std::string value = commandLine.GetSwitchValue("disable-dawn-features").ToString();
  size_t start = 0;
  while (true) {
    size_t comma = value.find(',', start);
    std::string piece =
        value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (piece == "skip_validation") return;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (!value.empty() && value.back() != ',') value += ',';
  value += "skip_validation";
  commandLine.AppendSwitchWithValue("disable-dawn-features", value);
}

}  // namespace nuvcore

namespace nc {

// Applies the engine's switches to the browser's command line. `dataRoot` is the
// canonical data root.
void ApplyBrowserSwitchPolicy(CefRefPtr<CefCommandLine> commandLine, const std::string& dataRoot);

// The helper app a child process runs from: "NuvCore Helper (Renderer)", ...
std::string HelperNameFor(CefRefPtr<CefCommandLine> childCommandLine);

// True for Chromium's notification service child process.
bool IsNoticeService(CefRefPtr<CefCommandLine> commandLine);

}  // namespace nc
