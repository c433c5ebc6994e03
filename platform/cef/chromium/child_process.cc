// The framework's child-process entry: a helper executable hands its process to
// cef_execute_process, which runs Chromium's own child code by executing the real
// Chromium binary with the helper's arguments. Chromium starts its children through the
// helper when the browser runs with --browser-subprocess-path. Before that, the engine
// decides which program and switches the child runs with (child_launch.h).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/log.h"
#include "platform/cef/cef_api_hash.h"
#include "platform/cef/chromium/chromium_switches.h"
#include "platform/cef/chromium/connection/child_launch.h"

namespace {

bool IsChildProcess(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--type=", 7) == 0) return true;
  }
  return false;
}

// Runs the program that the engine decided for this child, with its switches; returns
// only when there was no decision or the program cannot be run.
void RunDecidedChild(int argc, char** argv) {
  std::vector<std::string> asked(argv, argv + argc);
  std::optional<std::vector<std::string>> decided =
      cef::chromium::AskForChildLaunch(asked, cef::chromium::kChildLaunchWaitSeconds);
  // The decided program (often this helper again) and the child below it ask no more.
  unsetenv(cef::chromium::kChildLaunchVariable);
  if (!decided) return;
  std::vector<char*> decided_argv;
  for (std::string& item : *decided) decided_argv.push_back(item.data());
  decided_argv.push_back(nullptr);
  execv(decided_argv[0], decided_argv.data());
  base::Log(base::Level::kError, "NuvCore helper: cannot run %s: %s; running the child as is",
            decided_argv[0], std::strerror(errno));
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
  RunDecidedChild(args->argc, args->argv);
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
