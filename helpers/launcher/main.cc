// NuvCore Helper and NuvCore Helper (Renderer): Chromium starts its child processes from
// these programs (the browser runs with --browser-subprocess-path). Each checks the
// framework around it and then becomes the Chromium child its arguments describe.
//
//   NuvCore Helper --type=TYPE [Chromium's child switches...]
//
// Status 1 when the framework cannot be loaded or is of another build; otherwise the
// child's own status. Alone, --help and --version answer with status 0.
#include <cstdio>
#include <cstring>

#include "helpers/launcher/launcher.h"
#include "platform/cef/cef_api_hash.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s %s\n", NUV_HELPER_NAME, NUV_VERSION);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf(
        "usage: %s --type=TYPE [Chromium child switches...]\n"
        "Started by NuvCore's Chromium; runs one Chromium child process.\n",
        NUV_HELPER_NAME);
    return 0;
  }
  return launcher::Run(argc, argv, NUV_CEF_API_HASH);
}
