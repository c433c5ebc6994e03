/*
 * Finds this user's live processes that run from an app bundle, and starts, checks and ends them.
 * A scan turns each process id into a process record and then a bundle path, dropping ids that
 * fail either step. The result pairs the id with the process's start time, and the later checks
 * compare both, because the system hands ids out again. Launching goes the other way: bundle to
 * program name to path, then a merged environment, then a detached process whose start time is
 * read back.
 */
#include "installer/workspace/running_application.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/base/detached_launch.h"
#include "platform/base/process_records.h"
#include "store/property_list.h"

extern char** environ;

namespace NuvInstaller {
namespace {

namespace fs = std::filesystem;

// "<bundle>/Contents/MacOS/<program>" -> "<bundle>".
std::optional<fs::path> BundleOfProgram(const fs::path& program) {
  fs::path macos = program.parent_path();
  fs::path contents = macos.parent_path();
  // A bundle directly under the root has no name and is refused: "/Contents/MacOS/x" yields
  // nothing, "/A.app/Contents/MacOS/x" yields "/A.app".
  if (macos.filename() != "MacOS" || contents.filename() != "Contents" ||
      !contents.parent_path().has_filename()) {
    return std::nullopt;
  }
  return contents.parent_path();
}

std::optional<fs::path> LaunchedBundle(pid_t pid) {
  std::string executable = base::ProcessExecutable(pid);
  if (executable.empty()) return std::nullopt;
  constexpr std::string_view kDeleted = " (deleted)";
  // Linux adds this suffix to a process's executable link once the file is unlinked. Left on, it
  // would make the name comparison below fail for an app whose bundle was replaced.
  if (executable.size() > kDeleted.size() && executable.ends_with(kDeleted)) {
    executable.resize(executable.size() - kDeleted.size());
  }
  std::vector<std::string> arguments = base::ProcessArguments(pid);
  fs::path launched(arguments.empty() ? "" : arguments.front());
  // A process can be given any first argument, so it counts only when absolute and ending in the
  // real executable's name. Otherwise the executable's own path decides.
  if (launched.is_absolute() && launched.filename() == fs::path(executable).filename()) {
    if (auto bundle = BundleOfProgram(launched.lexically_normal())) return bundle;
  }
  return BundleOfProgram(executable);
}

std::optional<RunningApplication> ApplicationOf(pid_t pid) {
  auto record = base::ReadLiveProcessOfThisUser(pid);
  if (!record) return std::nullopt;
  auto bundle = LaunchedBundle(pid);
  if (!bundle) return std::nullopt;
  return RunningApplication{pid, *bundle, static_cast<unsigned long long>(record->start_micros)};
}

std::string ExecutableName(const fs::path& bundle) {
  std::ifstream in(bundle / "Contents/Info.plist", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  auto info = NuvStore::PropertyList::parseDictionary(bytes.str());
  if (info) {
    auto name = info->find("CFBundleExecutable");
    // A missing key or a value that is not a string falls through to the bundle's own name, so
    // "nuv.app" gives "nuv".
    if (name != info->end() && name->second.string()) return *name->second.string();
  }
  return bundle.stem().string();
}

}  // namespace

bool RunningApplication::isTerminated() const {
  auto record = base::ReadProcessRecord(processIdentifier);
  // A live process with this id but another start time is a different process, so the original one
  // has ended.
  return !record || base::HasEnded(*record) ||
         static_cast<unsigned long long>(record->start_micros) != startTime;
}

bool RunningApplication::terminate() const {
  // Without this check the signal could reach an unrelated process that now has the id, and a
  // zombie, which still accepts signals, would give true.
  if (isTerminated()) return false;
  return ::kill(processIdentifier, SIGTERM) == 0;
}

namespace Workspace {

std::vector<RunningApplication> runningApplications() {
  std::vector<pid_t> pids = base::ProcessIds();
  std::sort(pids.begin(), pids.end());
  std::vector<RunningApplication> apps;
  for (pid_t pid : pids) {
    // A process may end between the listing and this read; it then yields nothing and is skipped.
    if (auto app = ApplicationOf(pid)) apps.push_back(std::move(*app));
  }
  return apps;
}

RunningApplication openApplication(const fs::path& bundle,
                                   const std::vector<std::string>& arguments,
                                   const std::map<std::string, std::string>& environment) {
  std::string name = ExecutableName(bundle);
  // The name must be a single path component: joining an absolute name would replace the whole
  // bundle path, and "../x" would leave the executable folder.
  if (name.empty() || name.find('/') != std::string::npos) {
    throw std::system_error(EINVAL, std::generic_category(), "The app's program name is not valid");
  }
  std::string program = (bundle / "Contents/MacOS" / name).string();

  std::map<std::string, std::string> all;
  for (char** variable = environ; *variable; ++variable) {
    std::string text(*variable);
    size_t equals = text.find('=');
    // Entries without "=" cannot be split into name and value. The NUV_ filter covers inherited
    // variables only; the caller may still pass such names in `environment`.
    if (equals == std::string::npos || text.rfind("NUV_", 0) == 0) continue;
    // Splits at the first "=", so "A=b=c" gives A the value "b=c".
    all[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // Runs after the inherited variables so that the caller's value wins for a name in both.
  for (const auto& [key, value] : environment) all[key] = value;
  pid_t pid = 0;
  if (int error = base::LaunchDetached(program, arguments, all, pid); error != 0)
    throw std::system_error(error, std::generic_category(), "The app couldn't be opened");

  RunningApplication app{pid, bundle, 0};
  // If the process is already gone, startTime stays 0, and a later process with this id and a
  // nonzero start time is not mistaken for it.
  if (auto record = base::ReadProcessRecord(pid))
    app.startTime = static_cast<unsigned long long>(record->start_micros);
  return app;
}

}  // namespace Workspace
}  // namespace NuvInstaller
