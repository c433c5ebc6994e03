#include <dlfcn.h>

#include "platform/base/log.h"
#include "platform/cef/backend.h"
#include "platform/cef/cef_loader.h"

namespace cef {
namespace {
Backend* g_backend = nullptr;
}  // namespace

bool LoadLibrary(const std::string& framework_dir) {
  std::string path = framework_dir + "/Chromium Embedded Framework";
  // RTLD_LOCAL keeps the library's own copies of the value code out of the program's
  // symbol lookups.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    base::Log(base::Level::kError, "Cannot load the browser framework: %s", dlerror());
    return false;
  }
  auto entry = reinterpret_cast<BackendEntry>(dlsym(library, kBackendEntryName));
  if (!entry) {
    base::Log(base::Level::kError, "Cannot load the browser framework: %s has no entry point %s",
              path.c_str(), kBackendEntryName);
    return false;
  }
  Backend* backend = entry(kBackendVersion);
  if (!backend) {
    base::Log(base::Level::kError, "Cannot load the browser framework: %s is not of version %d",
              path.c_str(), kBackendVersion);
    return false;
  }
  g_backend = backend;
  return true;
}

void UnloadLibrary() { g_backend = nullptr; }

void InstallBackend(Backend* backend) { g_backend = backend; }
void UninstallBackend() { g_backend = nullptr; }
Backend* CurrentBackend() { return g_backend; }

}  // namespace cef
