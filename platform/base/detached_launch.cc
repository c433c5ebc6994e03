/*
 * Starts a program through posix_spawn, in a new session and with the three standard descriptors
 * on /dev/null. The argument and environment strings live in local vectors until the call returns,
 * because the arrays that NullEnded builds only point into them. Errors come from the return value
 * of posix_spawn, not from errno.
 */
#include "platform/base/detached_launch.h"

#include <fcntl.h>
#include <spawn.h>

namespace base {
namespace {

// Pointers into `words`, ended by a null pointer, as exec wants them.
std::vector<char*> NullEnded(std::vector<std::string>& words) {
  // The pointers hold only while `words` lives and neither it nor its strings change.
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

int LaunchDetached(const std::string& program, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment, pid_t& pid) {
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<std::string> variables;
  for (const auto& [key, value] : environment) variables.push_back(key + "=" + value);
  std::vector<char*> argv = NullEnded(words);
  std::vector<char*> envp = NullEnded(variables);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A new session does not change the parent: the program is still the caller's child, to be
  // collected with waitpid.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return error;
}

}  // namespace base
