// nuv-codesign: signs a bundle with a given certificate, shows its team, or validates it.
//
//   nuv-codesign sign --cert LEAF.pem --key LEAF.key [--chain CA.pem ...]
//                     [--identifier ID] BUNDLE
//   nuv-codesign verify --anchors ROOTS.pem [--requirement TEXT] BUNDLE
//   nuv-codesign team BUNDLE
//
// The identifier defaults to the bundle's CFBundleIdentifier; the requirement defaults
// to a chain to the anchors and that identifier. Exit status 0 on success, 1 when the
// bundle cannot be signed or is not valid, 2 on a usage error.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/security/signer.h"
#include "platform/security/static_code.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: nuv-codesign sign --cert PEM --key PEM [--chain PEM]... [--identifier ID] BUNDLE\n"
               "       nuv-codesign verify --anchors PEM [--requirement TEXT] BUNDLE\n"
               "       nuv-codesign team BUNDLE\n");
  return 2;
}

struct Options {
  std::string command, bundle, cert, key, identifier, anchors, requirement;
  std::vector<std::filesystem::path> chain;
};

bool Parse(int argc, char** argv, Options* options) {
  if (argc < 3) return false;
  options->command = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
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
      options->chain.push_back(chain);
    } else if (arg == "--identifier") {
      if (!value(&options->identifier)) return false;
    } else if (arg == "--anchors") {
      if (!value(&options->anchors)) return false;
    } else if (arg == "--requirement") {
      if (!value(&options->requirement)) return false;
    } else if (i == argc - 1 && arg.rfind("--", 0) != 0) {
      options->bundle = arg;
    } else {
      return false;
    }
  }
  return !options->bundle.empty();
}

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
  Options options;
  if (!Parse(argc, argv, &options)) return Usage();

  if (options.command == "sign") {
    if (options.cert.empty() || options.key.empty()) return Usage();
    std::string identifier = options.identifier;
    if (identifier.empty()) identifier = security::BundleIdentifierOf(options.bundle).value_or("");
    if (identifier.empty()) {
      std::fprintf(stderr, "nuv-codesign: %s has no CFBundleIdentifier; pass --identifier\n",
                   options.bundle.c_str());
      return 1;
    }
    std::string error;
    if (!security::SignBundle(options.bundle, identifier, {options.cert, options.key, options.chain},
                              &error)) {
      std::fprintf(stderr, "nuv-codesign: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }

  auto code = security::StaticCode::Open(options.bundle);
  if (!code) {
    std::fprintf(stderr, "nuv-codesign: nothing at %s\n", options.bundle.c_str());
    return 1;
  }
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
    if (options.anchors.empty()) return Usage();
    std::string text = options.requirement;
    if (text.empty()) {
      text = "anchor apple generic and identifier " +
             Quoted(security::BundleIdentifierOf(options.bundle).value_or(""));
    }
    auto requirement = security::Requirement::Compile(text);
    if (!requirement) {
      std::fprintf(stderr, "nuv-codesign: cannot compile the requirement\n");
      return 2;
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
  return Usage();
}
