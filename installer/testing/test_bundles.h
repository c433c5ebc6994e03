// Signed app bundles for the installer's tests: a certificate authority made at test
// time (trusted through NUV_CODE_ANCHORS), the app's own team, another team and the
// notary.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/security/test_authority.h"

namespace NuvInstaller::Testing {

namespace fs = std::filesystem;

inline constexpr char kTeam[] = "TEAMNUV001";
inline constexpr char kOtherTeam[] = "TEAMOTHER2";

void WriteText(const fs::path& file, const std::string& text, int mode = 0644);
std::string ReadText(const fs::path& file);
void WriteInfoPlist(const fs::path& bundle, const std::map<std::string, std::string>& values);

// A fresh folder under /tmp, removed with the object.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class TestBundles {
 public:
  // Makes the authority in `folder` and points NUV_CODE_ANCHORS at it.
  explicit TestBundles(const fs::path& folder);

  // An app bundle (the app's identifier unless another is given) of `build`, with
  // `program` as its executable (a small script when empty), unsigned.
  void writeApp(const fs::path& bundle, const std::string& build,
                const std::optional<std::string>& identifier = std::nullopt,
                const fs::path& program = {});
  // Signs with the team's developer-ID certificate; none signs without team.
  void sign(const fs::path& bundle, const std::optional<std::string>& team = std::string(kTeam));
  void notarize(const fs::path& bundle);
  // writeApp and sign in one step.
  void signedApp(const fs::path& bundle, const std::string& build, const std::string& team = kTeam);

 private:
  std::unique_ptr<security::TestAuthority> authority_;
  std::map<std::string, security::SigningIdentity> identities_;
  std::optional<security::SigningIdentity> notary_, teamless_;
};

}  // namespace NuvInstaller::Testing
