// nuv-codesign: signs a bundle with a given certificate, shows its team, or validates it.
//
//   nuv-codesign sign --cert LEAF.pem --key LEAF.key [--chain CA.pem ...]
//                     [--identifier ID] BUNDLE
//   nuv-codesign verify --anchors ROOTS.pem [--requirement TEXT] BUNDLE
//   nuv-codesign team BUNDLE
//
// The identifier defaults to the bundle's CFBundleIdentifier; the requirement defaults
// to a chain to the anchors and that identifier. Exit status 0 on success, 1 when the
// bundle cannot be signed or is not valid, 2 when the command line is not understood.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/security/signer.h"
#include "platform/security/static_code.h"

namespace {

#ifndef NUV_VERSION
// Used when the build defines no version.
#define NUV_VERSION "unknown"
#endif

constexpr int kExitUsage = 2;

constexpr const char kUsage[] =
    "usage: nuv-codesign sign --cert PEM --key PEM [--chain PEM]... [--identifier ID] BUNDLE\n"
    "       nuv-codesign verify --anchors PEM [--requirement TEXT] BUNDLE\n"
    "       nuv-codesign team BUNDLE\n"
    "       nuv-codesign --help | --version\n"
    "\n"
    "Exit status: 0 success; 1 the bundle cannot be signed, is missing, has no team or is not "
    "valid;\n"
    "2 the command line is not understood.\n";

// Says what is wrong with the command line, then how it goes.
int UsageError(const std::string& problem) {
  // Goes to stderr, while --help prints the same text to stdout. The return value lets callers
  // report and exit in one statement.
  std::fprintf(stderr, "nuv-codesign: %s\n%s", problem.c_str(), kUsage);
  return kExitUsage;
}

// An empty string means the option was not given. Parse accepts every option with every command;
// main checks that the ones a command needs are there.
struct Options {
  std::string command, bundle, cert, key, identifier, anchors, requirement;
  std::vector<std::filesystem::path> chain;
};

// Reads the command line into `options`; on a mistake, says which in `problem`.
bool Parse(int argc, char** argv, Options* options, std::string* problem) {
  // The shortest valid line is program, command and bundle. A command alone has argc 2 and is told
  // "no bundle".
  if (argc < 3) {
    *problem = argc < 2 ? "no command" : "no bundle";
    return false;
  }
  options->command = argv[1];
  if (options->command != "sign" && options->command != "verify" && options->command != "team") {
    *problem = "unknown command \"" + options->command + "\"";
    return false;
  }
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    // Advances the loop's own `i`, so the value is not read again as an argument. In "sign --cert
    // a.pem --key a.key App", i = 2 consumes 3, i = 4 consumes 5, and i = 6 is the bundle. The
    // next argument is taken whatever it looks like, even if it starts with "--".
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        *problem = arg + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    std::string chain;
    if (arg == "--cert") {
      if (!value(&options->cert)) return false;
    } else if (arg == "--key") {
      if (!value(&options->key)) return false;
    } else if (arg == "--chain") {
      if (!value(&chain)) return false;
      // Each --chain adds one file, in the order given; for the other options a repeat replaces
      // the earlier value.
      options->chain.push_back(chain);
    } else if (arg == "--identifier") {
      if (!value(&options->identifier)) return false;
    } else if (arg == "--anchors") {
      if (!value(&options->anchors)) return false;
    } else if (arg == "--requirement") {
      if (!value(&options->requirement)) return false;
    } else if (i == argc - 1 && arg.rfind("--", 0) != 0) {
      // Only the last argument can be the bundle, so "verify App --anchors r.pem" stops at App as
      // unexpected.
      options->bundle = arg;
    } else {
      *problem = "unexpected argument \"" + arg + "\"";
      return false;
    }
  }
  // Reached with no bundle when an option took the last argument as its value, as in "sign --cert
  // a.pem".
  if (options->bundle.empty()) *problem = "no bundle";
  return !options->bundle.empty();
}

// Escapes quotes and backslashes, so a"b becomes "a\"b" and a quote inside the text cannot end the
// string early.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  // Looked for before Parse, so both work anywhere on the line, even when the rest is incomplete.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("nuv-codesign %s\n", NUV_VERSION);
      return 0;
    }
  }
  Options options;
  std::string problem;
  if (!Parse(argc, argv, &options, &problem)) return UsageError(problem);

  if (options.command == "sign") {
    if (options.cert.empty() || options.key.empty())
      return UsageError("sign needs --cert and --key");
    // An identifier from the command line wins over the bundle's own. Having neither counts as a
    // fault of the bundle, so the exit status is 1 and not 2.
    std::string identifier = options.identifier;
    if (identifier.empty()) identifier = security::BundleIdentifierOf(options.bundle).value_or("");
    if (identifier.empty()) {
      std::fprintf(stderr, "nuv-codesign: %s has no CFBundleIdentifier; pass --identifier\n",
                   options.bundle.c_str());
      return 1;
    }
    std::string error;
    if (!security::SignBundle(options.bundle, identifier,
                              {options.cert, options.key, options.chain}, &error)) {
      std::fprintf(stderr, "nuv-codesign: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }

  // Signing has returned by now; the two commands left only read an existing bundle.
  auto code = security::StaticCode::Open(options.bundle);
  if (!code) {
    std::fprintf(stderr, "nuv-codesign: nothing at %s\n", options.bundle.c_str());
    return 1;
  }
  // Check is not called on this path, so a printed team does not mean that the bundle was found
  // valid.
  if (options.command == "team") {
    auto team = code->TeamIdentifier();
    if (!team) {
      std::fprintf(stderr, "nuv-codesign: %s carries no team\n", options.bundle.c_str());
      return 1;
    }
    std::printf("%s\n", team->c_str());
    return 0;
  }
  if (options.command == "verify") {
    if (options.anchors.empty()) return UsageError("verify needs --anchors");
    std::string text = options.requirement;
    if (text.empty()) {
      // The identifier comes from the bundle being checked, so it is quoted to remain a single
      // string within the requirement.
      text = "anchor apple generic and identifier " +
             Quoted(security::BundleIdentifierOf(options.bundle).value_or(""));
    }
    auto requirement = security::Requirement::Compile(text);
    // Text that does not compile is treated as a command line mistake, with exit status 2, unlike
    // a bundle that fails the check.
    if (!requirement) {
      return UsageError("cannot compile the requirement");
    }
    std::string detail;
    security::Validity validity = code->Check(*requirement, {options.anchors}, &detail);
    if (validity != security::Validity::kValid) {
      std::fprintf(stderr, "nuv-codesign: %s: %s (%s)\n", options.bundle.c_str(),
                   security::ValidityName(validity), detail.c_str());
      return 1;
    }
    return 0;
  }
  // Parse admits only the three commands handled above; this gives main a result for one added
  // there but not here.
  return UsageError("unknown command \"" + options.command + "\"");
}
