// Whether a bundle is the genuine app, untouched, signed by the installer's own team.
// Trust starts from the installer's own signature: no team is built in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/security/static_code.h"

namespace NuvInstaller {

namespace fs = std::filesystem;

// The team of the bundle's signature; none for unsigned or team-less code.
std::optional<std::string> teamIdentifier(const fs::path& bundle);

// The installer's own team, read once from its own bundle.
std::optional<std::string> ownTeamIdentifier();
// Tests of the code above these checks play an installer signed by `team`.
void setOwnTeamIdentifierForTesting(std::optional<std::string> team);

// Returns when the bundle is the app (the app identifier) with a valid signature of the
// installer's team (and notarized, when asked); throws InstallError(invalidPayload).
void verifyBundle(const fs::path& bundle, bool notarized);
// True when the bundle is another product of the installer's own team.
bool isSameTeamSibling(const fs::path& bundle);

// The same checks against a given team of the installer (tests play both an installer
// with a team and one without).
void verifyBundle(const fs::path& bundle, bool notarized,
                  const std::optional<std::string>& ownTeam);
bool isSameTeamSibling(const fs::path& bundle, const std::optional<std::string>& ownTeam);

// The anchors that signatures must chain to: NUV_CODE_ANCHORS in test runs, else the
// system's.
security::TrustSettings trust();

}  // namespace NuvInstaller
