// The install flow: preflight, a private scratch folder on the app's volume, download,
// integrity, unpacking, verification, the caller's last word, then swap, replace or
// stage. The scratch folder is removed on every way out.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "store/main_bundle.h"
#include "updater/swap.h"

namespace NuvUpdate::Swap {
namespace {

using R = Refused::Reason;

fs::path MakeTemporaryFolder(const fs::path& pattern) {
  std::string text = pattern.string();
  if (!::mkdtemp(text.data())) return {};
  return text;
}

// A fresh folder only this process can use (mkdtemp, mode 0700): beside the app so
// that bundles move in and out of it by rename, else in the temporary folder.
fs::path MakeScratch(const fs::path& installed, int64_t build) {
  fs::path scratch = MakeTemporaryFolder(installed.parent_path() / ".nuv-update-XXXXXX");
  if (!scratch.empty()) return scratch;
  std::error_code ec;
  fs::path temporary = fs::temp_directory_path(ec);
  if (ec) temporary = "/tmp";
  scratch = MakeTemporaryFolder(temporary / ("nuv-update-" + std::to_string(build) + "-XXXXXX"));
  if (scratch.empty())
    throw std::system_error(errno, std::generic_category(), "cannot create a scratch folder");
  return scratch;
}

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
  fs::path scratch = MakeScratch(installed, release.build);
  try {
    InstallInto(scratch, installed, *team, release, replacing, allowDowngrade, deferUntilExit,
                proceed);
  } catch (...) {
    removeScratch(scratch);
    throw;
  }
  removeScratch(scratch);
}

}  // namespace NuvUpdate::Swap
