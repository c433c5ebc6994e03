// A certificate authority made at test time, shaped like the one that signs released
// apps: a root (the trust anchor), an intermediate that carries the developer-ID
// authority marker, and leaf certificates whose subject OU names the team. Nothing of it
// is ever committed; tests create it in a temporary folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/security/signer.h"

namespace security {

// The marker extensions that the developer-ID requirement names.
inline constexpr char kDeveloperIdAuthorityMarker[] = "1.2.840.113635.100.6.2.6";
inline constexpr char kDeveloperIdApplicationMarker[] = "1.2.840.113635.100.6.1.13";

class TestAuthority {
 public:
  // Creates the root and the intermediate in `folder` (which must exist).
  explicit TestAuthority(std::filesystem::path folder);

  // PEM file with the root certificate: the anchor to trust.
  const std::filesystem::path& anchor() const { return anchor_; }

  // A developer-ID application identity of the team. `also` adds further OU values
  // after the team's (a certificate that names more than one team).
  SigningIdentity IssueDeveloperId(const std::string& team,
                                   const std::vector<std::string>& also = {});
  // A certificate of the team without the application marker (a development
  // certificate), under the same intermediate.
  SigningIdentity IssueDevelopment(const std::string& team);
  // The notary's identity, whose tickets make a signed bundle notarized.
  SigningIdentity IssueNotary();

 private:
  SigningIdentity Issue(const std::string& name, const std::vector<std::string>& teams,
                        const char* marker);

  std::filesystem::path folder_;
  std::filesystem::path anchor_;
  std::filesystem::path intermediate_;
  std::filesystem::path intermediate_key_;
  int serial_ = 10;
};

}  // namespace security
