/*
 * Starts a child with posix_spawn and collects its end with waitpid. launch() stores the process
 * id, which then bars a second launch; running() polls and waitUntilExit() blocks, both passing
 * the wait status to settle(). Once reaped_ is set neither calls waitpid again, since the system
 * may reuse the id.
 */
#include "store/task.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace NuvStore {
namespace {

// posix_spawn attributes and file actions, released on scope exit.
struct SpawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

void Task::launch() {
  if (pid_ != 0)
    throw std::system_error(EALREADY, std::generic_category(), "task already launched");
  if (!executableURL) throw std::system_error(EINVAL, std::generic_category(), "no executable");

  SpawnSetup setup;
  // The child starts with default signal handling and nothing blocked, whatever this
  // process (or the thread that launches) had.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  const int sources[3] = {standardInput, standardOutput, standardError};
  // File actions run in the order they are added, so these copies must come before the closing of
  // descriptors from 3 up: a source such as 7 is copied onto 1 before 7 closes.
  for (int target = 0; target < 3; ++target) {
    if (sources[target] >= 0)
      posix_spawn_file_actions_adddup2(&setup.actions, sources[target], target);
  }
  // Only the standard descriptors pass to the child.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (currentDirectoryURL) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, currentDirectoryURL->c_str());
  }

  std::string path = executableURL->string();
  std::vector<char*> argv;
  argv.push_back(path.data());
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  std::vector<std::string> pairs;
  std::vector<char*> envp;
  char** childEnvironment = environ;
  if (environment) {
    // Pointers are taken in a second loop because push_back may move the strings while pairs
    // grows. An empty map yields just the null terminator, so the child gets an empty environment.
    for (const auto& [name, value] : *environment) pairs.push_back(name + "=" + value);
    for (std::string& pair : pairs) envp.push_back(pair.data());
    envp.push_back(nullptr);
    childEnvironment = envp.data();
  }

  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno. On failure pid_ stays 0, so
  // launch() may be tried again.
  int error = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(),
                          childEnvironment);
  if (error != 0) throw std::system_error(error, std::generic_category(), "cannot launch " + path);
  pid_ = pid;
}

// Exit code 3 gives 3; death by signal 9 gives 128 + 9 = 137.
void Task::settle(int waitStatus) {
  reaped_ = true;
  if (WIFEXITED(waitStatus)) {
    status_ = WEXITSTATUS(waitStatus);
  } else if (WIFSIGNALED(waitStatus)) {
    status_ = 128 + WTERMSIG(waitStatus);
  }
}

bool Task::running() {
  if (pid_ == 0 || reaped_) return false;
  int waitStatus = 0;
  pid_t done = waitpid(pid_, &waitStatus, WNOHANG);
  if (done == pid_) settle(waitStatus);
  // ECHILD means there is no child left to wait for, so its status stays -1.
  if (done < 0 && errno == ECHILD) reaped_ = true;
  return !reaped_;
}

int Task::waitUntilExit() {
  // An interrupted wait (EINTR) is repeated; another error ends the loop. A task never launched
  // returns -1 at once.
  while (pid_ != 0 && !reaped_) {
    int waitStatus = 0;
    pid_t done = waitpid(pid_, &waitStatus, 0);
    if (done == pid_) settle(waitStatus);
    if (done < 0 && errno != EINTR) reaped_ = true;
  }
  return status_;
}

}  // namespace NuvStore
