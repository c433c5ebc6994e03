// Turning an announced release into the installed app: download, integrity and
// signature checks, the bundle swap in place, the replace, the sweep of the old bundle,
// the staged update and the install flow. Every refusal is a Swap::Refused whose raw
// value is also the failure reason word stored in "update.failed".
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/security/requirement.h"
#include "platform/security/static_code.h"
#include "updater/release.h"

namespace NuvUpdate::Swap {

namespace fs = std::filesystem;

class Refused : public std::exception {
 public:
  // In this order; the order is also each reason's numeric code. unsignedCode's raw
  // value is "unsigned" (the word itself is reserved in C++).
  enum class Reason {
    unsignedHere,
    readOnly,
    download,
    hash,
    archive,
    plist,
    wrongApp,
    notNewer,
    unsignedCode,
    wrongTeam,
    move,
  };

  explicit Refused(Reason reason, std::string detail = "", bool rollbackFailed = false);
  Reason reason() const { return reason_; }
  int code() const { return static_cast<int>(reason_); }
  const char* rawValue() const;
  // A failed step whose rollback failed too: the bundles stay where the renames left
  // them, and the detail says where.
  bool rollbackFailed() const { return rollback_failed_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  Reason reason_;
  bool rollback_failed_;
  std::string description_;
};

// The caller's proceed check said no. Not a failure.
class Stopped : public std::exception {
 public:
  const char* what() const noexcept override { return "the update was stopped before installing"; }
};

// --- Bundles -------------------------------------------------------------------------

// The installed app bundle (the bundle that holds this program) and the old bundle
// beside it ("<name>.old") that a swap in place leaves until the next sweep.
fs::path target();
fs::path oldBundleURL();
fs::path oldBundleURL(const fs::path& installed);

// CFBundleIdentifier and the parsed CFBundleVersion of a bundle's Info.plist.
struct BundleInfo {
  std::optional<std::string> identifier;
  std::optional<int64_t> build;  // none when it is not a string holding a decimal integer
};
// None when Contents/Info.plist is missing, unreadable or not a dictionary.
std::optional<BundleInfo> readBundleInfo(const fs::path& bundle);

// --- Download and verification ---------------------------------------------------------

// How far a download and an unpacking may go. An archive that the feed announces no
// size for is read up to maxArchiveBytes; unpacking stops past maxUnpackedRatio times
// the archive's size (plus a small allowance for tiny archives), or past one entry per
// minArchiveBytesPerEntry bytes of archive, which no real zip entry is smaller than.
inline constexpr uint64_t maxArchiveBytes = uint64_t{2} << 30;
inline constexpr double archiveIdleTimeout = 60;
inline constexpr double archiveDeadline = 3600;
inline constexpr uint64_t maxUnpackedRatio = 16;
inline constexpr uint64_t unpackedAllowance = 1 << 20;
inline constexpr uint64_t minArchiveBytesPerEntry = 32;
// No real app nests its files this deep; deeper entries refuse the archive.
inline constexpr size_t maxEntryDepth = 64;

// Downloads `source` to `destination` (which must not exist), reading no further than
// `announcedSize` bytes when the feed announced one. Throws NetworkError (also past the
// deadline), Refused(download) for an HTTP status outside 200-299 or an archive past
// maxArchiveBytes, Refused(hash) for one longer than announced, or a file-system error.
void downloadArchive(const std::string& source, const fs::path& destination,
                     std::optional<int64_t> announcedSize = std::nullopt);
// SHA-256 of the file as 64 lowercase hex digits, read in 1 MiB chunks.
std::string sha256Hex(const fs::path& file);
// Creates `destination` and extracts the zip archive into it. Entries that would land
// outside it (absolute paths, "..", links pointing out, devices), entries deeper than
// maxEntryDepth, entries of an unsafe mode (setuid, setgid, sticky, group- or
// world-writable) and archives that unpack past their bounds refuse the archive; every
// entry's header is checked before anything is written, and nothing of an unsafe mode
// is ever created. Folders without an entry of their own get mode 0755 whatever the
// umask.
void unpackArchive(const fs::path& archive, const fs::path& destination);

// The team of the bundle's signature; none for unsigned or unreadable bundles.
std::optional<std::string> signingTeamIdentifier(const fs::path& bundle);
// The developer-ID requirement for a bundle identifier and team.
std::optional<security::Requirement> developerID(const std::string& team,
                                                 const std::string& identifier);
// The anchors that signatures must chain to.
security::TrustSettings trust();
// Proves that `candidate` is this app, of `build`, newer than what it replaces (or an
// allowed downgrade) and signed by `team`. Throws Refused.
void verifyCandidate(const fs::path& candidate, const std::string& team,
                     std::optional<int64_t> replacing, int64_t build, bool allowDowngrade);

// The signature half of verifyCandidate: `bundle` is validly signed for this app's
// identifier under the developer-ID requirement and carries `team`. Throws Refused.
void verifySignature(const fs::path& bundle, const std::string& team);

// A recheck for swapInPlace and replace: what is now in place is `build` of this app,
// signed by `team`. Catches a bundle changed between its verification and the swap.
std::function<void(const fs::path&)> recheckInPlace(const std::string& team, int64_t build);

// Application-registry bookkeeping. This platform keeps no registry of bundles, so
// these only mark where the registry would change.
void registerWithLaunchServices(const fs::path& bundle, bool unregister);
void unregisterBundle(const fs::path& bundle);
// The scratch folder of one install: a fresh private folder beside the app (else in the
// temporary folder), locked for as long as this object lives so that a sweep by
// another process leaves it alone.
class Scratch {
 public:
  Scratch(const fs::path& installed, int64_t build);  // throws a file-system error
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  int lock_ = -1;
};
// Unregisters and deletes a scratch folder, giving its folders their owner's rights
// first so that no mode inside keeps it; what still stays is reported on standard
// error. Never fails.
void removeScratch(const fs::path& scratch);
// Deletes the scratch folders of this user's earlier installs that no install holds:
// beside the app at `installed`, and in the temporary folder.
void sweepScratch(const fs::path& installed);
void sweepScratch();

// --- Swap, replace and sweep ------------------------------------------------------------

// Puts `verified` in the installed app's place in one atomic exchange and keeps the
// displaced bundle as the old bundle. `recheck`, when given, runs on the bundle once it
// is in place and before the exchange is final; a throw there rolls the exchange back.
void swapInPlace(const fs::path& verified,
                 const std::function<void(const fs::path&)>& recheck = {});
void swapInPlace(const fs::path& verified, const fs::path& installed,
                 const std::optional<std::string>& identifier,
                 const std::function<void(const fs::path&)>& recheck);

using RegistrationChanged = std::function<void(const fs::path&, bool unregister)>;
// Replaces the bundle at `at`, which must carry `identifier` and `build`, with `with`,
// parking the displaced bundle as "replaced.app" in `scratch`.
void replace(int64_t build, const fs::path& with, const fs::path& scratch, const fs::path& at,
             const std::optional<std::string>& identifier,
             const RegistrationChanged& registrationChanged = {},
             const std::function<void(const fs::path&)>& recheck = {});

// Deletes the installed app's old bundle when both carry the app's identifier.
void sweep();
void sweep(const fs::path& old, const fs::path& beside,
           const std::optional<std::string>& identifier);

// --- Staged update -------------------------------------------------------------------------

struct Prepared {
  Update::Release release;
  bool allowDowngrade = false;
};

// ".<name>.update" beside the bundle, and "incoming.app" inside it.
fs::path stagingFolder(const fs::path& bundle);
fs::path stagedIncomingURL(const fs::path& bundle);
// The staged update of the installed app when it is consistent, else none.
std::optional<Prepared> prepared();
std::optional<Prepared> prepared(const fs::path& installed,
                                 const std::optional<std::string>& identifier);
// Stages the verified app beside `installed`, replacing an earlier staging in one step.
void stageUpdate(const fs::path& verified, const Update::Release& release, bool allowDowngrade,
                 std::optional<int64_t> replacing, const fs::path& scratch,
                 const fs::path& installed, const std::optional<std::string>& identifier);
// Installs the staged update of `build` into the running app's place.
void completePrepared(int64_t build, const std::function<bool()>& proceed);

// --- Install --------------------------------------------------------------------------------

// Downloads, proves and installs a release: in place, as a replacement of build
// `replacing`, or staged for the next relaunch (deferUntilExit).
void install(const Update::Release& release, std::optional<int64_t> replacing, bool allowDowngrade,
             bool deferUntilExit, const std::function<bool()>& proceed);

}  // namespace NuvUpdate::Swap
