// Loading the layer's backend.
//
// Programs link the wrapper library and, before any other call of the layer, either
// load the real backend (the shared library "Chromium Embedded Framework" in the
// framework folder, which drives Chromium) or, in unit tests, install a backend object
// such as the test double.
#pragma once

#include <string>

namespace cef {

class Backend;

// Loads "<framework_dir>/Chromium Embedded Framework". Returns false, after writing one
// line with the reason to standard error, when it cannot be loaded or is not a backend
// of this layer's version.
bool LoadLibrary(const std::string& framework_dir);
// Forgets the backend (call after CefShutdown). The library itself stays mapped, since
// objects it made may still be referenced.
void UnloadLibrary();

// Uses `backend` (owned by the caller, alive until UninstallBackend) instead of a
// loaded library.
void InstallBackend(Backend* backend);
void UninstallBackend();

// The backend in use, or null.
Backend* CurrentBackend();

}  // namespace cef
