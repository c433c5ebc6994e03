// The install flow: preflight, a private scratch folder on the app's volume, download,
// integrity, unpacking, verification, the caller's last word, then swap, replace or
// stage. The scratch folder is removed on every way out.
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "store/main_bundle.h"
#include "updater/swap.h"

namespace NuvUpdate::Swap {
namespace {

using R = Refused::Reason;

// The first item of the folder's top level whose name ends ".app", by name. It must be
// a real folder: a link would be swapped in as a link into the scratch folder.
std::optional<fs::path> FindCandidate(const fs::path& unpacked) {
  std::vector<fs::path> apps;
  for (const fs::directory_entry& entry : fs::directory_iterator(unpacked)) {
    if (entry.path().extension() == ".app") apps.push_back(entry.path());
  }
  if (apps.empty()) return std::nullopt;
  fs::path first = *std::min_element(apps.begin(), apps.end());
  if (!fs::is_directory(fs::symlink_status(first))) return std::nullopt;
  return first;
}

void InstallInto(const fs::path& scratch, const fs::path& installed, const std::string& team,
                 const Update::Release& release, std::optional<int64_t> replacing,
                 bool allowDowngrade, bool deferUntilExit, const std::function<bool()>& proceed) {
  fs::path archive = scratch / "nuv.zip";
  downloadArchive(release.archive, archive, release.size);
  if (!release.sha256) throw Refused(R::hash, "the release announces no SHA-256");
  std::string digest = sha256Hex(archive);
  if (digest != *release.sha256) throw Refused(R::hash, "got " + digest);
  fs::path unpacked = scratch / "unpacked";
  unpackArchive(archive, unpacked);
  auto candidate = FindCandidate(unpacked);
  if (!candidate) throw Refused(R::archive, "the archive holds no app");
  verifyCandidate(*candidate, team, replacing, release.build, allowDowngrade);
  unregisterBundle(*candidate);
  if (!proceed()) throw Stopped();

  const std::optional<std::string>& identifier = NuvStore::MainBundle::get().identifier();
  if (deferUntilExit) {
    stageUpdate(*candidate, release, allowDowngrade, replacing, scratch, installed, identifier);
  } else if (!replacing) {
    swapInPlace(*candidate, installed, identifier, recheckInPlace(team, release.build));
  } else {
    replace(*replacing, *candidate, scratch, installed, identifier, {},
            recheckInPlace(team, release.build));
  }
}

}  // namespace

void install(const Update::Release& release, std::optional<int64_t> replacing, bool allowDowngrade,
             bool deferUntilExit, const std::function<bool()>& proceed) {
  fs::path installed = target();
  auto team = signingTeamIdentifier(installed);
  if (!team) throw Refused(R::unsignedHere);
  if (::access(installed.parent_path().c_str(), W_OK) != 0) {
    throw Refused(R::readOnly, installed.parent_path().string());
  }
  Scratch scratch(installed, release.build);
  try {
    InstallInto(scratch.path(), installed, *team, release, replacing, allowDowngrade,
                deferUntilExit, proceed);
  } catch (...) {
    removeScratch(scratch.path());
    throw;
  }
  removeScratch(scratch.path());
}

}  // namespace NuvUpdate::Swap
