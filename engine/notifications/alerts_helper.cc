/*
 * Runs the Alerts helper on a message bus of its own. StartAlertsHelper starts a dbus-daemon in a
 * fresh folder, reads the bus address from a pipe, launches the helper with that address and waits
 * for it to link up. A process watch then starts the helper again when it ends, up to a limit. The
 * process ids, the folder and the stopping flag live in one shared Helper, which StopAlertsHelper
 * uses to end both processes and delete the folder.
 */
#include "engine/notifications/alerts_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "engine/notice_center/notice_center.h"
#include "engine/notice_center/notice_link.h"
#include "platform/base/log.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

constexpr int kMostRestarts = 5;
constexpr double kRestartDelay = 1.0;
constexpr double kLinkWait = 5.0;

struct Helper {
  std::string folder;   // private folder of the bus
  std::string address;  // the bus address
  std::string program;
  std::string noticeName;
  pid_t bus = -1;
  pid_t helper = -1;
  int restarts = 0;
  // Once set, neither a helper's exit nor a restart already queued starts a new process.
  bool stopping = false;
  std::unique_ptr<dispatch::ProcessWatch> watch;
};

Helper& state() {
  static Helper* helper = new Helper();
  return *helper;
}

// Forks and execs `argv` with `extraEnv` added; the child dies with the engine. `keepFd`
// (when not -1) stays open in the child as descriptor 3.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
            int keepFd) {
  // The argument and environment arrays are built before the fork, so the child has no memory to
  // allocate: another thread could have held the allocator's lock at that moment. The pointers
  // refer to strings in `argv` and `environment`, which must not change before execve.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) environment.push_back(*entry);
  environment.insert(environment.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal would ever come, so the child
    // checks for that itself.
    if (getppid() != parent) _exit(1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    if (keepFd >= 0) {
      dup2(keepFd, 3);
      // Closes whatever else the engine had open, so the child keeps the standard streams and
      // descriptor 3 alone.
      syscall(SYS_close_range, 4u, ~0u, 0u);
    } else {
      syscall(SYS_close_range, 3u, ~0u, 0u);
    }
    sigset_t none;
    // A signal mask survives execve. Without this, a SIGTERM blocked in the engine would stay
    // blocked in the child and could not end it.
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(args[0], args.data(), envp.data());
    // _exit skips the engine's exit handlers, which must not run in the forked copy. The watch
    // then sees status 127.
    _exit(127);
  }
  return pid;
}

// Starts dbus-daemon with a configuration of its own in a private folder and reads the
// address it prints.
bool StartBus(Helper& h) {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  std::string base =
      runtime && *runtime && std::filesystem::is_directory(runtime) ? runtime : "/tmp";
  std::string pattern = base + "/nuv-alerts-XXXXXX";
  // mkdtemp replaces the X characters in place, so `pattern` holds the real path afterwards.
  if (!mkdtemp(pattern.data())) return false;
  h.folder = pattern;
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the daemon starts.
  std::ofstream(h.folder + "/bus.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n  <type>session</type>\n  <listen>unix:dir="
      << h.folder
      << "</listen>\n  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  h.bus = Spawn({"/usr/bin/dbus-daemon", "--config-file=" + h.folder + "/bus.conf", "--nofork",
                 "--nopidfile", "--print-address=3"},
                {}, out[1]);
  // With the engine's copy of the write end closed, read reports the end of the pipe if the daemon
  // exits without printing an address.
  close(out[1]);
  std::string line;
  pollfd watched{out[0], POLLIN, 0};
  // The address may arrive in pieces, so reading goes on until a newline. Each wait lasts at most
  // 5 seconds.
  while (h.bus > 0 && line.find('\n') == std::string::npos && poll(&watched, 1, 5000) > 0) {
    char buffer[512];
    ssize_t got = read(out[0], buffer, sizeof(buffer));
    if (got <= 0) break;
    line.append(buffer, static_cast<size_t>(got));
  }
  close(out[0]);
  if (line.find('\n') == std::string::npos) return false;
  h.address = line.substr(0, line.find('\n'));
  return !h.address.empty();
}

void WatchHelper();

void StartHelperProcess() {
  Helper& h = state();
  h.helper = Spawn({h.program, "--nuv-notices=" + h.noticeName},
                   {"DBUS_SESSION_BUS_ADDRESS=" + h.address}, -1);
  if (h.helper < 0) {
    base::Log(base::Level::kError, "NuvCore: the Alerts helper cannot start: %s", strerror(errno));
    return;
  }
  WatchHelper();
}

void WatchHelper() {
  Helper& h = state();
  h.watch = std::make_unique<dispatch::ProcessWatch>();
  pid_t pid = h.helper;
  h.watch->Start(pid, [pid] {
    Helper& h = state();
    int status = 0;
    waitpid(pid, &status, 0);
    // Ignores the end of a process that is no longer the current helper.
    if (h.stopping || h.helper != pid) return;
    h.helper = -1;
    // Follows the shell's convention for signals: a helper ended by SIGTERM, number 15, is logged
    // as 143.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The count is never reset, so five ends lead to a restart and the sixth is final.
    if (h.restarts >= kMostRestarts) {
      base::Log(base::Level::kError,
                "NuvCore: the Alerts helper ended (status %d); web notifications stop", code);
      return;
    }
    h.restarts++;
    base::Log(base::Level::kWarning,
              "NuvCore: the Alerts helper ended (status %d); starting it again", code);
    dispatch::MainQueue::PostAfter(kRestartDelay, [] {
      // Checked again because StopAlertsHelper may have run during the delay.
      if (!state().stopping) StartHelperProcess();
    });
  });
}

}  // namespace

std::string StartAlertsHelper(const std::string& bundle, const std::string& noticeName) {
  Helper& h = state();
  if (!h.address.empty()) return h.address;
  h.program = bundle + notices::kAlertsHelperPath;
  h.noticeName = noticeName;
  if (noticeName.empty()) return "";
  if (access(h.program.c_str(), X_OK) != 0) {
    base::Log(base::Level::kError, "NuvCore: no Alerts helper at %s", h.program.c_str());
    return "";
  }
  if (!StartBus(h)) {
    base::Log(base::Level::kError,
              "NuvCore: no message bus for the Alerts helper; web notifications stay in Chromium");
    StopAlertsHelper();
    return "";
  }
  StartHelperProcess();
  // Chromium looks for the notification service once, when it starts: wait until the
  // helper serves it (it links up with the receiver once it owns the service's name).
  for (double waited = 0; waited < kLinkWait && h.helper > 0; waited += 0.02) {
    if (notices::NuvNoticeCenter::shared().delegate()) break;
    usleep(20000);
  }
  if (!notices::NuvNoticeCenter::shared().delegate()) {
    base::Log(base::Level::kWarning, "NuvCore: the Alerts helper did not link up in time");
  }
  return h.address;
}

void StopAlertsHelper() {
  Helper& h = state();
  h.stopping = true;
  // Dropped before the waitpid below, so that the watch does not compete to reap the same process.
  h.watch.reset();
  for (pid_t* pid : {&h.helper, &h.bus}) {
    // Must stay ahead of kill: a pid of -1 would signal every process the user may signal.
    if (*pid <= 0) continue;
    kill(*pid, SIGTERM);
    waitpid(*pid, nullptr, 0);
    *pid = -1;
  }
  if (!h.folder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(h.folder, ignored);
    h.folder.clear();
  }
}

}  // namespace nc
