// The staged update: a verified app and its release record in a hidden folder beside
// the installed app, installed by the relaunch helper once the app has exited.
#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/base/atomic_file.h"
#include "platform/base/json_depth.h"
#include "platform/base/log.h"
#include "store/main_bundle.h"
#include "store/store.h"
#include "updater/file_moves.h"
#include "updater/schedule.h"
#include "updater/swap.h"
#include "updater/tree_removal.h"

namespace NuvUpdate::Swap {
namespace {

using R = Refused::Reason;
using nlohmann::json;

// Readable by the relaunch helper and the app, as a file the updater makes normally is.
void WriteAtomically(const fs::path& file, const std::string& text) {
  base::FileReplacement replaced = base::ReplaceFile(file.string(), text, 0644);
  // A failed write surfaces as a std::system_error, not as a Refused, so a caller that wants a
  // refusal has to convert it.
  if (!replaced)
    throw std::system_error(replaced.error, std::generic_category(),
                            "cannot write " + file.string());
}

}  // namespace

fs::path stagingFolder(const fs::path& bundle) {
  // A trailing slash leaves the last path element empty. For "/Applications/Nuv.app/" the parent
  // path drops the slash, so the result is "/Applications/.Nuv.app.update"; without this step it
  // would be "/Applications/Nuv.app/..update".
  fs::path clean = bundle.has_filename() ? bundle : bundle.parent_path();
  return clean.parent_path() / ("." + clean.filename().string() + ".update");
}

fs::path stagedIncomingURL(const fs::path& bundle) {
  return stagingFolder(bundle) / "incoming.app";
}

std::optional<Prepared> prepared() {
  return prepared(target(), NuvStore::MainBundle::get().identifier());
}

// Reads the record first and then holds it against the app lying beside it. Any disagreement gives
// none, and nothing on disk is changed.
std::optional<Prepared> prepared(const fs::path& installed,
                                 const std::optional<std::string>& identifier) {
  std::ifstream in(stagingFolder(installed) / "release.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  json doc = base::ParseOutsideJSON(text.str(), "staged release");
  if (!doc.is_object()) return std::nullopt;
  auto release = doc.find("release");
  auto allow = doc.find("allowDowngrade");
  if (release == doc.end() || allow == doc.end() || !allow->is_boolean()) return std::nullopt;
  Prepared staged;
  // Only std::invalid_argument counts as an unusable record; other exceptions reach the caller.
  try {
    staged.release = Update::Release::fromStored(*release);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
  staged.allowDowngrade = allow->get<bool>();
  // symlink_status does not follow links, so an incoming.app that is a link to a folder gives
  // none.
  if (!fs::is_directory(fs::symlink_status(stagedIncomingURL(installed)))) return std::nullopt;
  auto info = readBundleInfo(stagedIncomingURL(installed));
  // The record and the app must name the same build: a release.json for build 300 beside an app of
  // build 200 gives none.
  if (!info || info->identifier != identifier || !info->build ||
      *info->build != staged.release.build) {
    return std::nullopt;
  }
  return staged;
}

// Builds the whole staging folder in the scratch folder and moves it into place last. With
// `replacing` set, exactly that build must be staged already; without it, an earlier staging of
// this app is replaced whatever its build. `verified` is moved, not copied.
void stageUpdate(const fs::path& verified, const Update::Release& release, bool allowDowngrade,
                 std::optional<int64_t> replacing, const fs::path& scratch,
                 const fs::path& installed, const std::optional<std::string>& identifier) {
  // Two missing identifiers would compare equal in the check below, so a missing one is refused
  // first.
  if (!identifier) throw Refused(R::move, "no identifier");
  fs::path staging = stagingFolder(installed);
  fs::path incoming = stagedIncomingURL(installed);
  bool existed = itemExists(staging);
  if (existed) {
    fs::file_status status = fs::symlink_status(staging);  // a read error is passed on
    if (fs::is_symlink(status) || !fs::is_directory(status)) {
      throw Refused(R::move, staging.string() + " is not a folder");
    }
    if (!itemExists(incoming)) throw Refused(R::move, staging.string() + " holds no incoming.app");
    // Only the staged app is examined, not its release.json, so a staging with a damaged record
    // can still be replaced.
    auto info = readBundleInfo(incoming);
    if (!info || info->identifier != identifier || !info->build ||
        (replacing && *info->build != *replacing)) {
      throw Refused(R::move, "the staged app is not the one to replace");
    }
  } else if (replacing) {
    throw Refused(R::move, "no staged update to replace");
  }

  fs::path preparing = scratch / "preparing";
  fs::create_directories(preparing);
  json record = {{"release", release.stored()}, {"allowDowngrade", allowDowngrade}};
  WriteAtomically(preparing / "release.json", record.dump());
  // Moved after the record is written, so a failed write leaves `verified` where it was.
  moveNoReplace(verified, preparing / "incoming.app");
  // Only a failure of this last move becomes a Refused; file-system errors from the steps above
  // pass unchanged.
  try {
    if (existed) {
      // One atomic step: the new staging takes the place of the earlier one, which
      // lands in "preparing" and goes with the scratch folder.
      exchange(preparing, staging);
    } else {
      moveNoReplace(preparing, staging);
    }
  } catch (const std::system_error& error) {
    throw Refused(R::move, error.what());
  }
  if (existed) {
    // Best effort: the new staging is already in place, so a failed rename is ignored.
    std::error_code ec;
    fs::rename(preparing, scratch / "previous-preparation", ec);
  }
}

void completePrepared(int64_t build, const std::function<bool()>& proceed) {
  const std::optional<std::string>& identifier = NuvStore::MainBundle::get().identifier();
  fs::path installed = target();
  auto staged = prepared(installed, identifier);
  if (!staged || staged->release.build != build) {
    throw Refused(R::plist, "no staged update of build " + std::to_string(build));
  }
  // The installed app's own team is what the staged app must be signed by.
  auto team = signingTeamIdentifier(installed);
  if (!team) throw Refused(R::unsignedHere);
  auto info = readBundleInfo(installed);
  if (!info || info->identifier != identifier || !info->build) {
    throw Refused(R::plist, "the installed app's Info.plist is unusable");
  }
  if (build < 1) throw Refused(R::plist, "build " + std::to_string(build));
  int64_t current = *info->build;
  // Over installed build 100, build 200 passes; over 200, build 100 passes only with
  // allowDowngrade, and 200 is refused. An installed build below 1 gives way to any build.
  if (!(current < 1 || current < build || (current != build && staged->allowDowngrade))) {
    throw Refused(R::notNewer,
                  std::to_string(build) + " is not newer than " + std::to_string(current));
  }
  fs::path incoming = stagedIncomingURL(installed);
  verifyCandidate(incoming, *team, std::nullopt, build, staged->allowDowngrade);
  // Asked after verification and just before the first change, so a no leaves the installed app
  // and the staging as they were.
  if (!proceed()) throw Stopped();
  swapInPlace(incoming, installed, identifier, recheckInPlace(*team, build));

  NuvStore::Settings& settings = NuvStore::Store::settings();
  // Written only once the swap has returned, so a refused or rolled back swap records nothing.
  settings.set(Update::Settle::installedBuildKey, build);
  settings.set(Update::Settle::installedKey, std::chrono::system_clock::now());
  // The new app is already installed, so a leftover staging folder is logged and not thrown.
  std::string failure = removeTree(stagingFolder(installed));
  if (!failure.empty())
    base::Log(base::Level::kWarning, "NuvUpdate: staging folder left behind: %s", failure.c_str());
  sweep();
}

}  // namespace NuvUpdate::Swap
