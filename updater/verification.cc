// Signature checks of candidates and registry bookkeeping of Swap.
#include <cstdlib>
#include <system_error>

#include "platform/security/sha256_file.h"
#include "store/main_bundle.h"
#include "store/property_list.h"
#include "store/store.h"
#include "updater/swap.h"
#include "updater/update.h"

namespace NuvUpdate::Swap {
namespace {

// Builds a string literal for the requirement text in developerID. Quotes and backslashes get a
// backslash in front, so a value cannot end its literal early: a"b becomes "a\"b".
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string sha256Hex(const fs::path& file) {
  auto digest = security::Sha256OfFile(file, /*follow_links=*/true);
  // EIO stands in when errno is 0, because an error code of 0 would read as success.
  if (!digest)
    throw std::system_error(errno ? errno : EIO, std::generic_category(),
                            "cannot read " + file.string());
  return *digest;
}

// Only reads the team and does not call Check, so a result says nothing about validity. An empty
// result means either that the bundle could not be opened or that it names no team.
std::optional<std::string> signingTeamIdentifier(const fs::path& bundle) {
  auto code = security::StaticCode::Open(bundle);
  return code ? code->TeamIdentifier() : std::nullopt;
}

// The clauses are joined by "and", so a signature must meet them all, including the exact
// identifier and team.
std::optional<security::Requirement> developerID(const std::string& team,
                                                 const std::string& identifier) {
  std::string text = "anchor apple generic and identifier " + Quoted(identifier) +
                     " and certificate 1[field.1.2.840.113635.100.6.2.6]"
                     " and certificate leaf[field.1.2.840.113635.100.6.1.13]"
                     " and certificate leaf[subject.OU] = " +
                     Quoted(team);
  return security::Requirement::Compile(text);
}

// The environment variable is consulted only in test runs; if it is unset there, the default
// anchors apply.
security::TrustSettings trust() {
  // Test runs bring their own authority; everything else trusts the system's anchors.
  if (NuvStore::Store::testing()) {
    if (const char* anchors = std::getenv("NUV_CODE_ANCHORS")) return {anchors};
  }
  return {security::kDefaultAnchorPath};
}

// Returns normally only if every check passes; otherwise throws Refused with the reason. The
// signature check comes last, after the property list checks.
void verifyCandidate(const fs::path& candidate, const std::string& team,
                     std::optional<int64_t> replacing, int64_t build, bool allowDowngrade) {
  using R = Refused::Reason;
  auto info = readBundleInfo(candidate);
  if (!info) throw Refused(R::plist, "no readable Info.plist in " + candidate.string());
  const std::optional<std::string>& identifier = NuvStore::MainBundle::get().identifier();
  // Two missing identifiers compare equal here; verifySignature then refuses that case.
  if (info->identifier != identifier)
    throw Refused(R::wrongApp, info->identifier.value_or("no identifier"));
  // A missing build counts as 0 and is refused like any other non-positive number.
  int64_t candidate_build = info->build.value_or(0);
  if (candidate_build <= 0 || candidate_build != build) {
    throw Refused(R::plist, "build " + std::to_string(candidate_build) + ", announced " +
                                std::to_string(build));
  }
  int64_t installed = Update::build();
  if (replacing || installed >= 1) {
    // With replacing 120 and installed 100, the floor is 120. Build 121 passes; build 110 passes
    // only with allowDowngrade; build 120 is refused even then, as it equals the one being
    // replaced.
    int64_t floor = replacing ? std::max(*replacing, installed) : installed;
    if (floor >= build) {
      if (!allowDowngrade || build == replacing.value_or(installed)) {
        throw Refused(R::notNewer,
                      std::to_string(build) + " is not newer than " + std::to_string(floor));
      }
    }
  }
  verifySignature(candidate, team);
}

void verifySignature(const fs::path& candidate, const std::string& team) {
  using R = Refused::Reason;
  const std::optional<std::string>& identifier = NuvStore::MainBundle::get().identifier();
  auto code = security::StaticCode::Open(candidate);
  if (!code || !identifier) throw Refused(R::unsignedCode);
  auto requirement = developerID(team, *identifier);
  if (!requirement) throw Refused(R::unsignedCode, "cannot build the requirement");
  std::string detail;
  security::Validity validity = code->Check(*requirement, trust(), &detail);
  if (validity != security::Validity::kValid) {
    throw Refused(R::unsignedCode, std::string(security::ValidityName(validity)) + ": " + detail);
  }
  // Compares the team read from the signature as well, so a missing team is also refused.
  auto candidate_team = code->TeamIdentifier();
  if (!candidate_team || *candidate_team != team)
    throw Refused(R::wrongTeam, candidate_team.value_or("no team"));
}

// Captures its arguments by value, so the returned function can outlive them. It leaves out the
// newer-than check of verifyCandidate.
std::function<void(const fs::path&)> recheckInPlace(const std::string& team, int64_t build) {
  return [team, build](const fs::path& place) {
    // symlink_status does not follow links, so a link to a folder is refused too.
    if (!fs::is_directory(fs::symlink_status(place))) {
      throw Refused(Refused::Reason::plist, "the verified app is no longer a folder");
    }
    auto info = readBundleInfo(place);
    if (!info || info->identifier != NuvStore::MainBundle::get().identifier() ||
        info->build != build) {
      throw Refused(Refused::Reason::plist, "the verified app changed before it was installed");
    }
    verifySignature(place, team);
  };
}

void registerWithLaunchServices(const fs::path&, bool) {
  // Nothing to do here: no registry of app bundles exists on this platform. Callers
  // still call it wherever a bundle enters or leaves a place the registry would index.
}

void unregisterBundle(const fs::path& bundle) { registerWithLaunchServices(bundle, true); }

}  // namespace NuvUpdate::Swap
