/*
 * Run opens two libraries by path relative to the running executable and looks up their entry
 * points by name. The sandbox is initialized before the framework is opened, and control passes to
 * the framework only once its hash string equals the caller's. Neither handle is closed, because
 * the process keeps executing code from them.
 */
#include "helpers/launcher/launcher.h"

#include <dlfcn.h>
#include <libgen.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/base/log.h"
#include "platform/cef/cef_api_hash.h"

namespace launcher {
namespace {

constexpr size_t kPathLimit = 1024;

using SandboxInitialize = void* (*)(int argc, char** argv);
using ApiHash = const char* (*)(int version, int entry);
using ExecuteProcess = int (*)(const cef_main_args_t* args, void* application, void* sandbox);

// The folder of the running executable joined with `relativePath`, or false.
bool JoinedPath(const char* relativePath, char (&joined)[kPathLimit]) {
  char executable[kPathLimit];
  // readlink adds no terminator and cuts a long path silently, so one byte is kept free and a
  // result that fills all 1023 others counts as cut.
  ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof executable - 1) return false;
  executable[length] = '\0';
  // dirname may write into its argument and return a pointer into it, so `executable` must outlive
  // `folder`.
  const char* folder = dirname(executable);
  if (!folder) return false;
  int written = std::snprintf(joined, sizeof joined, "%s%s", folder, relativePath);
  // snprintf returns the length it wanted to write; 1024 or more means the joined path was cut.
  return written > 0 && static_cast<size_t>(written) < sizeof joined;
}

}  // namespace

void* Open(const char* relativePath) {
  char path[kPathLimit];
  if (!JoinedPath(relativePath, path)) {
    base::Log(base::Level::kError, "NuvCore helper: no bundle around %s", relativePath);
    return nullptr;
  }
  void* handle = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
  if (!handle) base::Log(base::Level::kError, "NuvCore helper: dlopen %s: %s", path, dlerror());
  return handle;
}

int Run(int argc, char** argv, const char* helperApiHash) {
  void* sandbox = Open(kSandbox);
  if (!sandbox) return 1;
  auto initialize = reinterpret_cast<SandboxInitialize>(dlsym(sandbox, "cef_sandbox_initialize"));
  // The context lives as long as the process.
  if (!initialize || !initialize(argc, argv)) return 1;

  void* framework = Open(kFramework);
  if (!framework) return 1;
  auto apiHash = reinterpret_cast<ApiHash>(dlsym(framework, "cef_api_hash"));
  auto execute = reinterpret_cast<ExecuteProcess>(dlsym(framework, "cef_execute_process"));
  if (!apiHash || !execute) {
    base::Log(base::Level::kError, "NuvCore helper: %s", dlerror());
    return 1;
  }
  const char* frameworkHash = apiHash(999999, 0);
  // The null test comes first because strcmp needs two strings.
  if (!frameworkHash || std::strcmp(frameworkHash, helperApiHash) != 0) {
    base::Log(base::Level::kError, "NuvCore helper: framework API %s, helper built for %s",
              frameworkHash ? frameworkHash : "(none)", helperApiHash);
    return 1;
  }
  cef_main_args_t args{argc, argv};
  return execute(&args, nullptr, nullptr);
}

}  // namespace launcher
