// The stale clone sweep: removes the per-launch copies of the app ("code-sign clones")
// that earlier runs left in the user's per-user folder and that no running engine of
// the same app still uses.
//
// Layout: the installed app is a bundle folder "<name>.app" (for example
// /opt/NuvCore.app or ~/Applications/NuvCore.app) whose engine runs from
// "<name>.app/Contents/MacOS/NuvCore" and whose "Contents/Info.plist" names the bundle
// identifier. A copy is a folder
//   <per-user folder>/X/<bundle identifier>.code_sign_clone/code_sign_clone.<6 chars>/
// holding a copy of the bundle; an engine started from a copy runs from
//   .../code_sign_clone.<6 chars>/<name>.app/Contents/MacOS/NuvCore
// as /proc/<pid>/exe reports it.
//
// How main calls it, right after capturing the original caller and before loading the
// browser library, when the main bundle has an identifier, on a global queue, without
// waiting for it:
//   if (auto id = NuvStore::MainBundle::get().identifier(); id && !id->empty())
//     dispatch::PostGlobal([id = *id] {
//       int removed = nc::clones::Sweep(id, getpid(), 30);
//       if (removed > 0)
//         fprintf(stderr, "NuvCore: removed %d copies of the app left by earlier runs\n", removed);
//     });
// It touches only the file system and /proc, never engine state.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace nc::clones {

// One running engine of the same app.
struct Owner {
  std::string
      path;        // its executable; "" when the file cannot be examined or has more than one link
  long start = 0;  // when it started, in whole seconds since 1970
};

// One copy of the app in the clone root.
struct Copy {
  std::string path;
  long birth = 0;  // when the folder was made, in whole seconds since 1970
};

// Removes the stale copies of the app `bundleIdentifier`; `selfPid` is the calling
// engine, `graceSeconds` how long before an engine's start a copy counts as its own.
// Returns how many copies were removed.
int Sweep(const std::string& bundleIdentifier, int selfPid, long graceSeconds);

// The same sweep in a given translocation folder (Sweep passes the user's).
int SweepFolder(const std::string& translocationFolder, const std::string& bundleIdentifier,
                int selfPid, long graceSeconds);

// The user's translocation folder, resolved, without trailing slashes; "" when it is
// missing or lies outside the system's per-user folders.
std::string TranslocationFolder();

// The copies in `cloneRoot`: folders (not links to them) named "code_sign_clone."
// followed by exactly 6 letters, digits, '-', '.' or '_'.
std::vector<Copy> Copies(const std::string& cloneRoot);

// Fills `out` with the running engines of the app: processes whose executable ends in
// ".app/Contents/MacOS/NuvCore" (or ".app.bundle/...") and lies in `cloneRoot` or in a
// bundle with the identifier `bundleIdentifier`. Returns whether `selfPid` is among them.
bool Owners(const std::string& bundleIdentifier, const std::string& cloneRoot, int selfPid,
            std::vector<Owner>& out);

// The "CFBundleIdentifier" of the bundle that holds `executablePath`, or "".
std::string ContainingBundleID(const std::string& executablePath);

// Whether a copy may go: no owner runs from it, and each owner started more than
// `graceSeconds` after the copy was made.
bool Stale(const std::string& copyPath, long birth, const std::vector<Owner>& owners,
           long graceSeconds);

// Removes the stale copies of `cloneRoot` that no running process executes from;
// returns how many were removed.
int Remove(const std::string& cloneRoot, const std::vector<Owner>& owners, long graceSeconds);

}  // namespace nc::clones
