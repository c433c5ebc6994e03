#include "platform/atspi/accessibility_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/atspi/bus_tree.h"

namespace atspi {
namespace {

// The launcher starts its bus in a few tens of milliseconds; a loaded machine gets longer.
constexpr auto kAnnounceWait = std::chrono::seconds(10);

std::string RuntimeBase() {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime && std::filesystem::is_directory(runtime) ? runtime : "/tmp";
}

// The program's environment for the launcher: the given session bus, the private runtime
// folder (the bus socket goes there), and no display, whose root window would otherwise
// announce the bus to every application of that display.
std::vector<std::string> LauncherEnvironment(const std::string& session_bus,
                                             const std::string& folder) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    std::string item = *entry;
    std::string name = item.substr(0, item.find('='));
    if (name == "DBUS_SESSION_BUS_ADDRESS" || name == "XDG_RUNTIME_DIR" || name == "DISPLAY" ||
        name == "WAYLAND_DISPLAY" || name == "AT_SPI_BUS_ADDRESS") {
      continue;
    }
    environment.push_back(item);
  }
  environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + session_bus);
  environment.push_back("XDG_RUNTIME_DIR=" + folder);
  return environment;
}

}  // namespace

bool AccessibilityBus::Start(const std::string& session_bus, std::string* error) {
  if (running()) return true;
  if (access(kBusLauncher, X_OK) != 0) {
    *error = std::string("no ") + kBusLauncher + " (Debian's at-spi2-core)";
    return false;
  }
  std::string pattern = RuntimeBase() + "/nuv-a11y-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    *error = std::string("cannot make a runtime folder: ") + std::strerror(errno);
    return false;
  }
  folder_ = pattern;

  std::vector<std::string> environment = LauncherEnvironment(session_bus, folder_);
  std::vector<char*> envp;
  for (std::string& item : environment) envp.push_back(item.data());
  envp.push_back(nullptr);
  const char* argv[] = {kBusLauncher, "--launch-immediately", nullptr};
  pid_t parent = getpid();
  launcher_ = fork();
  if (launcher_ == 0) {
    // Its own group, so that Stop reaches the bus and registry it starts; it ends with
    // the program even when the program dies without stopping it.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    syscall(SYS_close_range, 3u, ~0u, 0u);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(kBusLauncher, const_cast<char**>(argv), envp.data());
    _exit(127);
  }
  if (launcher_ < 0) {
    *error = std::string("cannot start ") + kBusLauncher + ": " + std::strerror(errno);
    launcher_ = -1;
    Stop();
    return false;
  }
  setpgid(launcher_, launcher_);

  // Chromium looks for the bus once, when it starts: wait until the bus is announced.
  auto deadline = std::chrono::steady_clock::now() + kAnnounceWait;
  std::string why;
  while (std::chrono::steady_clock::now() < deadline) {
    if (BusTree::Connect(session_bus, std::chrono::seconds(1), &why)) return true;
    if (waitpid(launcher_, nullptr, WNOHANG) == launcher_) {
      launcher_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *error = "the accessibility bus did not start: " + why;
  Stop();
  return false;
}

void AccessibilityBus::Stop() {
  if (launcher_ > 0) {
    // The launcher ends its bus; the registry that the bus started is in the same group.
    kill(-launcher_, SIGTERM);
    waitpid(launcher_, nullptr, 0);
    launcher_ = -1;
  }
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    folder_.clear();
  }
}

}  // namespace atspi
