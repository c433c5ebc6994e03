// The framework's child-process entry: a helper executable hands its process to
// cef_execute_process, which runs Chromium's own child code by executing the real
// Chromium binary with the helper's arguments. Chromium starts its children through the
// helper when the browser runs with --browser-subprocess-path.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/log.h"
#include "platform/cef/cef_api_hash.h"
#include "platform/cef/chromium/chromium_switches.h"

namespace {

bool IsChildProcess(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--type=", 7) == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const char* cef_api_hash(int /*version*/,
                                                                           int /*entry*/) {
  return NUV_CEF_API_HASH;
}

// -1 for a process that is not a Chromium child (the helper then has nothing to do);
// otherwise it does not return unless Chromium's binary cannot be run (status 1).
extern "C" __attribute__((visibility("default"))) int cef_execute_process(
    const cef_main_args_t* args, void* /*application*/, void* /*sandbox_info*/) {
  if (!args || !IsChildProcess(args->argc, args->argv)) return -1;
  const char* binary = std::getenv("NUV_CHROMIUM");
  std::string program = binary && *binary ? binary : cef::chromium::kDefaultChromium;
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (int i = 1; i < args->argc; ++i) argv.push_back(args->argv[i]);
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  base::Log(base::Level::kError, "NuvCore helper: cannot run %s: %s", program.c_str(),
            std::strerror(errno));
  return 1;
}
