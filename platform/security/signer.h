// Signs a bundle: seals every item and writes a CMS signature over the seal with the
// given certificate, so that StaticCode can validate it later. Used by packaging and by
// tests, which make their own certificate authority (test_authority.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace security {

// PEM files of a signing certificate, its private key and the certificates between it
// and the anchor (leaf's issuer first).
struct SigningIdentity {
  std::filesystem::path certificate;
  std::filesystem::path private_key;
  std::vector<std::filesystem::path> chain;
};

// Seals and signs the bundle in place, replacing an earlier signature. The identifier
// is sealed with it. Returns false with a reason in *error.
bool SignBundle(const std::filesystem::path& bundle, const std::string& identifier,
                const SigningIdentity& identity, std::string* error);

// Staples a notary ticket to a signed bundle: a signature by the notary's identity over
// the bundle's current seal. Signing the bundle again drops the ticket.
bool StapleTicket(const std::filesystem::path& bundle, const SigningIdentity& notary,
                  std::string* error);

// The bundle's CFBundleIdentifier from Contents/Info.plist, when it is a string.
std::optional<std::string> BundleIdentifierOf(const std::filesystem::path& bundle);

}  // namespace security
