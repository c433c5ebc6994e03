// One install run: copies the app that the installer carries into a destination folder
// as one transaction. The copy is built and checked in a hidden staging folder inside
// the destination, reached through a descriptor held from its creation (so a link put
// in its place meanwhile changes nothing), and only a single atomic rename (an exchange
// with the app already there, or an exclusive rename into an empty place) changes what
// stands at "<destination>/nuv.app". A failure or cancel before that rename leaves the target as
// it was and removes the staging folder.
//
// run() works on the calling thread (never the main thread) and reports progress from
// 0 to 0.97 while copying and 1.0 at the commit; cancel() may come from any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "installer/checks/install_failure.h"

namespace NuvInstaller {

namespace fs = std::filesystem;

// The name of the app in the payload and in the destination.
inline constexpr char kAppName[] = "nuv.app";
// The extended attribute that marks downloaded files.
inline constexpr char kQuarantineAttribute[] = "user.com.apple.quarantine";

// (device, inode) of a directory itself, never of what a link points to.
using DirectoryIdentity = std::pair<dev_t, ino_t>;
// Throws InstallError(occupied) unless the item exists and is a directory.
DirectoryIdentity directoryIdentity(const fs::path& item);

// Removes the quarantine attribute from the bundle and everything below it, never
// following links. Errors are ignored.
void removeQuarantine(const fs::path& bundle);

class Install : public std::enable_shared_from_this<Install> {
 public:
  using Failure = InstallFailure;
  using Progress = std::function<void(double)>;

  struct Outcome {
    enum class Kind { installed, replaced, present };
    Kind kind;
    fs::path url;  // the app in the destination folder
    bool operator==(const Outcome&) const = default;
  };

  static std::shared_ptr<Install> make() { return std::shared_ptr<Install>(new Install()); }

  // Throws InstallError, or std::system_error for file-system errors.
  Outcome run(const fs::path& payload, const fs::path& destination, const Progress& progress);
  // True when the cancel came before the commit.
  bool cancel();

  // The copy step: copies `source` to `destination` item by item, checking for a cancel
  // before each.
  void copyTree(const fs::path& source, const fs::path& destination, const Progress& progress);

 private:
  Install() = default;
  // Throws InstallError(canceled) when a cancel came in.
  void checkCanceled();

  std::mutex lock_;
  bool canceled_ = false;
  bool committed_ = false;
};

}  // namespace NuvInstaller
