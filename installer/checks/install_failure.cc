/*
 * Maps each install failure to a fixed sentence for the user.
 */
#include "installer/checks/install_failure.h"

namespace NuvInstaller {

// The sentences are string literals, so InstallError::what() can return them without allocating or
// worrying about lifetime. The empty string covers values outside the enumeration.
const char* describe(InstallFailure failure) {
  switch (failure) {
    case InstallFailure::invalidPayload:
      return "This copy of Nuv couldn't be checked. Download it again and try once more.";
    case InstallFailure::occupied:
      return "There's already something called Nuv in Applications that isn't this one. Nothing "
             "was replaced.";
    case InstallFailure::notWritable:
      return "Applications can't be written to from this account.";
    case InstallFailure::canceled:
      return "Canceled.";
    case InstallFailure::busy:
      return "Nuv is already being installed. Try again when that finishes.";
  }
  return "";
}

}  // namespace NuvInstaller
