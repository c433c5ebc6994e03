// Finding the app's processes and waiting for them to end.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "updater/relaunch/relaunch.h"
#include "updater/swap.h"

namespace NuvUpdate::Relaunch {
namespace {

namespace fs = std::filesystem;

// Spaces out the looks at the application listing in terminated; the process itself is waited for
// on a pidfd.
constexpr std::chrono::milliseconds kPollInterval{50};

// Follows symlinks through the existing part of the path and normalizes the rest, so an alias and
// its target compare equal and a path that is already gone still resolves. On an error the path
// itself is used, normalized only by its text.
fs::path Resolved(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  return (ec ? path : resolved).lexically_normal();
}

// Compares by component, ignoring a trailing separator.
bool StartsWith(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin(), q = prefix.begin();
  for (; q != prefix.end(); ++q) {
    if (q->empty()) continue;
    if (p == path.end() || *p != *q) return false;
    ++p;
  }
  return true;
}

}  // namespace

std::vector<RunningApplication> runningInstances(const std::optional<std::string>& identifier,
                                                 std::optional<pid_t> parent) {
  return runningInstances(identifier, parent, {Swap::target(), Swap::oldBundleURL()});
}

// The identifier only gates the search and is not compared: a process belongs to the app by path
// or by parent, so a helper nested in the bundle under an identifier of its own is found too.
std::vector<RunningApplication> runningInstances(const std::optional<std::string>& identifier,
                                                 std::optional<pid_t> parent,
                                                 const std::vector<fs::path>& bundles) {
  std::vector<RunningApplication> instances;
  if (!identifier) return instances;
  pid_t self = ::getpid();
  for (RunningApplication& app : Workspace::runningApplications()) {
    if (app.processIdentifier == self || app.isTerminated()) continue;
    if (containsApplication(bundles, app.bundleURL) ||
        (parent && Workspace::parentOf(app.processIdentifier) == *parent)) {
      instances.push_back(std::move(app));
    }
  }
  return instances;
}

bool containsApplication(const std::vector<fs::path>& bundles, const std::optional<fs::path>& url) {
  if (!url) return false;
  fs::path resolved = Resolved(*url);
  for (const fs::path& bundle : bundles) {
    if (StartsWith(resolved, Resolved(bundle))) return true;
  }
  return false;
}

bool contains(const std::vector<fs::path>& bundles, const std::optional<fs::path>& url) {
  if (!url) return false;
  fs::path resolved = Resolved(*url);
  for (const fs::path& bundle : bundles) {
    // Two paths that are each a prefix of the other can differ only by a trailing separator.
    if (StartsWith(resolved, Resolved(bundle)) && StartsWith(Resolved(bundle), resolved))
      return true;
  }
  return false;
}

bool exited(pid_t pid, Deadline deadline) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    // No such process: it has ended and been reaped, which counts as exited.
    if (errno == ESRCH) return true;
    return ::kill(pid, 0) != 0 && errno == ESRCH;
  }
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    struct pollfd watch = {fd, POLLIN, 0};
    // A pidfd turns readable when its process ends, even before the parent reaps it. Time already
    // past is clamped to 0, since a negative timeout would make poll wait without limit; with 0 it
    // looks once.
    int ready = ::poll(&watch, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
    // After a signal the remaining time is worked out again, so interruptions do not extend the
    // wait.
    if (ready < 0 && errno == EINTR) continue;
    ::close(fd);
    return ready == 1;
  }
}

bool terminated(const RunningApplication& application, Deadline deadline) {
  if (!exited(application.processIdentifier, deadline)) return false;
  // The process is gone; wait until the listing lets go of it too.
  while (true) {
    // Checked before the deadline, so the listing is looked at once even when exited used up the
    // time.
    if (application.isTerminated() ||
        !Workspace::runningApplicationWithProcessIdentifier(application.processIdentifier)) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace NuvUpdate::Relaunch
