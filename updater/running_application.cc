/*
 * Maps process ids to the app bundles they run from, and starts new apps. The lookups by list, by
 * id and by identifier all go through ApplicationOf, so they agree on what counts as an
 * application. Nothing is cached: a call reads the process records afresh, and its answer is a
 * snapshot whose process may end right after. openApplication builds its result from the launch
 * itself, not from a lookup.
 */
#include "updater/running_application.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/base/detached_launch.h"
#include "platform/base/process_records.h"
#include "store/property_list.h"
#include "updater/swap.h"

namespace NuvUpdate {
namespace {

namespace fs = std::filesystem;

// "<bundle>/Contents/MacOS/<program>" -> "<bundle>". The bundle's own name does not
// matter: an app keeps running from its bundle after a swap renamed it ".old".
std::optional<fs::path> BundleOfExecutable(std::string path) {
  // Linux adds this suffix to a process's exe link once the program's file has been unlinked.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() &&
      path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    path.resize(path.size() - kDeleted.size());
  }
  fs::path executable(path);
  fs::path macos = executable.parent_path();
  fs::path contents = macos.parent_path();
  // Just the last three levels are examined, so
  // "/A.app/Contents/Frameworks/B.app/Contents/MacOS/b" gives the inner "B.app". The has_filename
  // test refuses "/Contents/MacOS/b", whose bundle would be the root folder.
  if (macos.filename() != "MacOS" || contents.filename() != "Contents" ||
      !contents.parent_path().has_filename()) {
    return std::nullopt;
  }
  return contents.parent_path();
}

// Gives none as soon as one step fails. A bundle whose info cannot be read still counts, but
// without an identifier: it is found by process id and never by identifier.
std::optional<RunningApplication> ApplicationOf(pid_t pid) {
  auto record = base::ReadLiveProcessOfThisUser(pid);
  if (!record) return std::nullopt;
  std::string executable = base::ProcessExecutable(pid);
  if (executable.empty()) return std::nullopt;
  auto bundle = BundleOfExecutable(executable);
  if (!bundle) return std::nullopt;
  RunningApplication app;
  app.processIdentifier = pid;
  app.bundleURL = *bundle;
  if (auto info = Swap::readBundleInfo(*bundle)) app.bundleIdentifier = info->identifier;
  return app;
}

// What a login session gives every app it starts, from the user database: the
// variables that an app opened by the workspace has before its own are added.
std::map<std::string, std::string> LoginEnvironment() {
  std::map<std::string, std::string> login = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}};
  struct passwd entry, *found = nullptr;
  // The strings in `entry` point into this buffer, so they are copied into the map before it goes
  // away. If the lookup fails, the map holds PATH alone.
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    login["HOME"] = entry.pw_dir;
    login["USER"] = login["LOGNAME"] = entry.pw_name;
    // An empty shell field in the user database means /bin/sh.
    login["SHELL"] = entry.pw_shell && *entry.pw_shell ? entry.pw_shell : "/bin/sh";
  }
  return login;
}

}  // namespace

bool RunningApplication::isTerminated() const {
  // A missing record counts as ended too, so the answer stays true after a zombie has been reaped.
  auto record = base::ReadProcessRecord(processIdentifier);
  return !record || base::HasEnded(*record);
}

namespace Workspace {

std::vector<RunningApplication> runningApplications() {
  std::vector<pid_t> pids = base::ProcessIds();
  // Sorting here keeps the promised id order whatever order ProcessIds uses.
  std::sort(pids.begin(), pids.end());
  std::vector<RunningApplication> apps;
  for (pid_t pid : pids) {
    if (auto app = ApplicationOf(pid)) apps.push_back(std::move(*app));
  }
  return apps;
}

std::optional<RunningApplication> runningApplicationWithProcessIdentifier(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  return ApplicationOf(pid);
}

std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(
    const std::string& identifier) {
  std::vector<RunningApplication> matching;
  for (RunningApplication& app : runningApplications()) {
    // An app without an identifier matches nothing, not even an empty `identifier`.
    if (app.bundleIdentifier == identifier) matching.push_back(std::move(app));
  }
  return matching;
}

std::optional<pid_t> parentOf(pid_t pid) {
  auto record = base::ReadProcessRecord(pid);
  if (!record) return std::nullopt;
  return record->parent;
}

RunningApplication openApplication(const fs::path& bundle,
                                   const std::map<std::string, std::string>& environment) {
  // "/apps/Foo.app" gives "Foo", which stands unless the property list holds a text
  // CFBundleExecutable.
  std::string name = bundle.stem().string();
  {
    std::ifstream in(bundle / "Contents/Info.plist", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    auto info = NuvStore::PropertyList::parseDictionary(bytes.str());
    if (info) {
      auto executable = info->find("CFBundleExecutable");
      if (executable != info->end() && executable->second.string())
        name = *executable->second.string();
    }
  }
  // The name must be a single path component: one with a slash, such as "../x", could lead out of
  // the executable folder.
  if (name.empty() || name.find('/') != std::string::npos) {
    throw std::system_error(EINVAL, std::generic_category(),
                            "bad CFBundleExecutable in " + bundle.string());
  }
  fs::path executable = bundle / "Contents/MacOS" / name;

  std::map<std::string, std::string> all = LoginEnvironment();
  // Written second so that the caller's values replace the login ones.
  for (const auto& [key, value] : environment) all[key] = value;
  pid_t pid = 0;
  if (int error = base::LaunchDetached(executable.string(), {}, all, pid); error != 0)
    throw std::system_error(error, std::generic_category(), "cannot open " + bundle.string());

  RunningApplication app;
  app.processIdentifier = pid;
  std::error_code ec;
  // Resolves links so that the path can be compared with bundles found through /proc; if that
  // fails, the path stays as given.
  app.bundleURL = fs::weakly_canonical(bundle, ec);
  if (ec) app.bundleURL = bundle;
  if (auto info = Swap::readBundleInfo(bundle)) app.bundleIdentifier = info->identifier;
  return app;
}

}  // namespace Workspace
}  // namespace NuvUpdate
