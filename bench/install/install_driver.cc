// Installs a payload with the installer's install engine, as the installer would, for
// bench/run install: nuv-install-bench TEAM PAYLOAD DESTINATION. The code-signing
// anchors come from NUV_CODE_ANCHORS; TEAM stands in for the installer's own signature.
#include <cstdio>
#include <exception>

#include "installer/checks/signature_checks.h"
#include "installer/engine/install.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: nuv-install-bench TEAM PAYLOAD DESTINATION\n");
    return 2;
  }
  NuvInstaller::setOwnTeamIdentifierForTesting(std::string(argv[1]));
  try {
    auto outcome = NuvInstaller::Install::make()->run(argv[2], argv[3], [](double) {});
    return outcome.kind == NuvInstaller::Install::Outcome::Kind::installed ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "install failed: %s\n", error.what());
    return 1;
  }
}
