// A bundle on disk seen as signed code: its signature (a CMS signature over the bundle's
// seal, see bundle_manifest.h), the team that signed it, and the full validity check
// against a requirement and the configured trust anchors.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/security/bundle_manifest.h"
#include "platform/security/requirement.h"

namespace security {

// The certificates that signatures must chain to: a PEM file of one or more anchors.
struct TrustSettings {
  std::filesystem::path anchors;
};

// The marker extension of the notary's certificate. A notarized bundle carries a ticket
// (kTicketFile): a signature over the bundle's seal by a certificate with this marker
// that chains to a trust anchor.
inline constexpr char kNotaryMarker[] = "2.25.240739571196437232339812389215853694331";

// Where the anchors live unless a caller names another file.
inline constexpr char kDefaultAnchorPath[] = "/etc/nuv/code-signing-anchors.pem";

enum class Validity {
  kValid,
  kUnsigned,           // no signature, or one without a signing certificate
  kBadSignature,       // the signature does not match the seal, or either cannot be read
                       // (a seal of an older format included)
  kUntrusted,          // the signing certificate does not chain to an anchor
  kSealBroken,         // the bundle's contents or modes differ from its seal, or a mode is unsafe
  kRequirementFailed,  // valid, but the requirement is not met
};

const char* ValidityName(Validity validity);

// A seal that a well-formed signature covers, whoever made the signature.
struct SignedSeal {
  Manifest manifest;
  std::string sealSha256;  // lowercase hex digest of the seal's text as signed
};

class StaticCode {
 public:
  // None when nothing exists at the path.
  static std::optional<StaticCode> Open(const std::filesystem::path& bundle);

  const std::filesystem::path& path() const { return path_; }

  // The team of the signing certificate (its subject OU), read from the signature
  // without validating it; none for unsigned code and unreadable signatures.
  std::optional<std::string> TeamIdentifier() const;

  // Validates the signature, its chain to the anchors and the seal of every item, then
  // the requirement. *detail (optional) receives a reason on failure.
  Validity Check(const Requirement& requirement, const TrustSettings& trust,
                 std::string* detail = nullptr) const;

  // The seal and its digest when a signature with a signing certificate covers it; the
  // signer is not judged and the items on disk are not compared. *detail says why not.
  std::optional<SignedSeal> ReadSignedSeal(std::string* detail = nullptr) const;

 private:
  explicit StaticCode(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace security
