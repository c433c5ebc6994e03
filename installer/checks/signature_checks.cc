/*
 * Decides whether a bundle is the app itself or a sibling from the same team. Both checks read the
 * bundle's identifier, build a requirement text from it and the installer's team, and have the
 * security library test the signature against that text and the anchors from trust(). The short
 * overloads fill in the installer's own team, which is cached after the first lookup unless a test
 * has set one.
 */
#include "installer/checks/signature_checks.h"

#include <cstdlib>
#include <mutex>

#include "installer/checks/install_failure.h"
#include "platform/security/signer.h"
#include "store/main_bundle.h"
#include "store/store.h"

namespace NuvInstaller {
namespace {

// Quotes and backslashes get a backslash, so a value can't end its string early and add terms to
// the requirement: a"b becomes "a\"b".
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The requirement for `identifier` signed by `team` (or the identifier alone for an
// installer without team).
std::string RequirementText(const std::string& identifier, const std::optional<std::string>& team,
                            bool notarized) {
  std::string text = "identifier " + Quoted(identifier);
  if (team) text += " and anchor apple generic and certificate leaf[subject.OU] = " + Quoted(*team);
  if (notarized) text += " and notarized";
  return text;
}

// A bundle that can't be opened or a requirement that doesn't compile counts as not satisfied.
bool Satisfies(const fs::path& bundle, const std::string& text) {
  auto code = security::StaticCode::Open(bundle);
  auto requirement = security::Requirement::Compile(text);
  return code && requirement && code->Check(*requirement, trust()) == security::Validity::kValid;
}

// The identifier of a bundle that loads: a folder with a readable Info.plist.
std::optional<std::string> LoadedIdentifier(const fs::path& bundle) {
  std::error_code ec;
  if (!fs::is_directory(bundle, ec)) return std::nullopt;
  return security::BundleIdentifierOf(bundle);
}

}  // namespace

std::optional<std::string> teamIdentifier(const fs::path& bundle) {
  auto code = security::StaticCode::Open(bundle);
  return code ? code->TeamIdentifier() : std::nullopt;
}

namespace {
std::mutex own_team_lock;
std::optional<std::optional<std::string>> own_team_for_testing;
}  // namespace

std::optional<std::string> ownTeamIdentifier() {
  {
    std::lock_guard<std::mutex> hold(own_team_lock);
    // The outer optional tells whether a test has set a value; the inner one may be empty, which
    // plays an installer without team.
    if (own_team_for_testing) return *own_team_for_testing;
  }
  static const std::optional<std::string> team = teamIdentifier(NuvStore::MainBundle::get().path());
  return team;
}

void setOwnTeamIdentifierForTesting(std::optional<std::string> team) {
  std::lock_guard<std::mutex> hold(own_team_lock);
  own_team_for_testing = std::move(team);
}

security::TrustSettings trust() {
  // Outside test runs the environment variable is never consulted.
  if (NuvStore::Store::testing()) {
    if (const char* anchors = std::getenv("NUV_CODE_ANCHORS")) return {anchors};
  }
  return {security::kDefaultAnchorPath};
}

void verifyBundle(const fs::path& bundle, bool notarized) {
  verifyBundle(bundle, notarized, ownTeamIdentifier());
}

bool isSameTeamSibling(const fs::path& bundle) {
  return isSameTeamSibling(bundle, ownTeamIdentifier());
}

void verifyBundle(const fs::path& bundle, bool notarized,
                  const std::optional<std::string>& ownTeam) {
  const std::string app(NuvStore::Store::appIdentifier());
  // An empty identifier also differs from the app's, so a bundle that doesn't load is refused
  // here.
  if (LoadedIdentifier(bundle) != app) throw InstallError(InstallFailure::invalidPayload);
  // An installer without team accepts only bundles without team either.
  if (!ownTeam && teamIdentifier(bundle)) throw InstallError(InstallFailure::invalidPayload);
  if (!Satisfies(bundle, RequirementText(app, ownTeam, notarized))) {
    throw InstallError(InstallFailure::invalidPayload);
  }
}

bool isSameTeamSibling(const fs::path& bundle, const std::optional<std::string>& ownTeam) {
  auto identifier = LoadedIdentifier(bundle);
  // Without a team the requirement would name just the identifier read from the bundle itself,
  // which says nothing about who signed it.
  if (!identifier || *identifier == NuvStore::Store::appIdentifier() || !ownTeam) return false;
  return Satisfies(bundle, RequirementText(*identifier, ownTeam, false));
}

}  // namespace NuvInstaller
