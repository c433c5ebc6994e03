// The helper launcher: what NuvCore Helper and NuvCore Helper (Renderer) do before
// Chromium's child code runs. It loads the framework's sandbox library and the framework
// from the app bundle around the helper at run time, checks that the framework's API is
// the one the helper was built for, and hands the process to the framework's
// child-process entry. Every failure ends the process with status 1 before that, with
// one line on standard error that begins "NuvCore helper: ".
#pragma once

namespace launcher {

// The sandbox library and the framework, relative to the helper's own folder: the helper
// runs from Contents/MacOS of a helper app in the main bundle's Contents/Frameworks.
constexpr const char* kSandbox =
    "/../../../Chromium Embedded Framework.framework/Libraries/libcef_sandbox.dylib";
constexpr const char* kFramework =
    "/../../../Chromium Embedded Framework.framework/Chromium Embedded Framework";

// Opens the library at the helper's folder joined with `relativePath`; null (with the
// reason on standard error) when that fails.
void* Open(const char* relativePath);

// The helper's whole life: 1 when the launch fails, otherwise what the framework's
// child-process entry returns.
int Run(int argc, char** argv, const char* helperApiHash);

}  // namespace launcher
