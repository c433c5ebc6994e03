/*
 * Checks the command line before the launch does anything else. Help and version are looked for
 * first in the raw arguments; then the CEF parser splits the line, its switch names are compared
 * with a fixed table, and leftover arguments are refused. A returned number is the exit status for
 * main, while an empty result lets the launch go on.
 */
#include "engine/app/launch_switches.h"

#include <string>
#include <string_view>

#include "platform/cef/cef_command_line.h"

#ifndef NUV_VERSION
// Used when the build defines no version, so that --version still prints a line.
#define NUV_VERSION "unknown"
#endif

namespace nc {
namespace {

// Switches by name; a value may follow any of them after "=". The four feature lists are
// the owner's own entries, which the browser switch policy extends.
constexpr std::string_view kKnownSwitches[] = {
    "data-root",
    "socket",
    "use-mock-keychain",
    "nuv-safe-storage-socket",
    "lang",
    "accept-lang",
    "observe-original-caller",
    "original-caller-deadline-gate",
    "enable-features",
    "disable-features",
    "disable-blink-features",
    "disable-dawn-features",
    "nuv-test-bridge",
    "nuv-trace-file-origin",
    "help",
    "version",
};

constexpr const char kUsage[] =
    "usage: NuvCore --data-root=PATH --socket=PATH\n"
    "               (--nuv-safe-storage-socket=CHANNEL | --use-mock-keychain) [SWITCH...]\n"
    "\n"
    "The engine of the browser. Its owner app starts it as a child process and talks to it\n"
    "over the socket, one JSON object per line; it ends when that connection closes.\n"
    "\n"
    "  --data-root=PATH                  absolute path of the data root (made 0700 if new)\n"
    "  --socket=PATH                     absolute path of the owner socket to listen on\n"
    "  --nuv-safe-storage-socket=CHANNEL the owner's Safe Storage launch channel\n"
    "  --use-mock-keychain               run without the Safe Storage channel\n"
    "  --lang=LOCALE                     the browser's locale\n"
    "  --accept-lang=LIST                the browser's accept-language list\n"
    "  --enable-features=LIST, --disable-features=LIST, --disable-blink-features=LIST,\n"
    "  --disable-dawn-features=LIST      Chromium feature lists; the engine adds its own\n"
    "  --observe-original-caller         observe the caller that started the owner\n"
    "  --original-caller-deadline-gate   (both given exactly as written, without a value)\n"
    "  --help, --version                 print this text or the version, and exit\n"
    "\n"
    "Exit status: 0 after an orderly shutdown; 1 the browser layer cannot be loaded;\n"
    "2 invalid launch (an unknown switch, a missing or relative path, no owner parent,\n"
    "no Safe Storage channel, a data root or socket that cannot be made); 3 the message\n"
    "loop was wedged at shutdown; 4 the shutdown did not finish; 5 the browser did not\n"
    "start.\n";

// Compares the whole name, without its dashes or value: "lang" is known, "language" is not.
bool IsKnown(const std::string& name) {
  for (std::string_view known : kKnownSwitches) {
    if (name == known) return true;
  }
  return false;
}

}  // namespace

std::optional<int> AnswerCommandLine(int argc, const char* const* argv, FILE* out, FILE* err) {
  // Starts at 1 to pass over the program's own name. This raw scan runs ahead of the checks below,
  // so --help wins even beside an unknown switch, and whichever of --help and --version comes
  // first decides. The short form -h is answered only here, as the table has no "h".
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, out);
      return 0;
    }
    if (argument == "--version") {
      std::fprintf(out, "NuvCore %s\n", NUV_VERSION);
      return 0;
    }
  }
  // The same reading of the arguments as the launch's own command line.
  CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
  commandLine->InitFromArgv(argc, argv);
  for (const auto& [name, value] : commandLine->ordered_switches()) {
    // The first unknown switch ends the check. Values are not examined here: --socket=relative
    // passes, and main refuses it later because the path is not absolute.
    if (!IsKnown(name)) {
      std::fprintf(err, "NuvCore: unknown switch --%s (NuvCore --help lists them)\n", name.c_str());
      return kExitInvalidLaunch;
    }
  }
  std::vector<CefString> arguments;
  commandLine->GetArguments(arguments);
  // Whatever the parser did not take as a switch ends here, such as a path typed without its
  // switch.
  if (!arguments.empty()) {
    std::fprintf(err, "NuvCore: unexpected argument \"%s\"; it takes switches only\n",
                 arguments.front().ToString().c_str());
    return kExitInvalidLaunch;
  }
  return std::nullopt;
}

}  // namespace nc
