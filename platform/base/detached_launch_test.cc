#include "platform/base/detached_launch.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace base {
namespace {

// The started program leads a session of its own, with exactly the environment and
// arguments given.
TEST(LaunchDetached, StartsInItsOwnSessionWithExactlyTheGivenEnvironment) {
  std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("detached-" + std::to_string(getpid()));
  std::string script = "cat /proc/$$/stat > " + out.string() +
                       "; echo \"${GIVEN:-none} ${HOME:-none} $1\" >> " + out.string();
  pid_t pid = 0;
  ASSERT_EQ(LaunchDetached("/bin/sh", {"-c", script, "sh", "word with space"},
                           {{"GIVEN", "yes"}, {"PATH", "/usr/bin:/bin"}}, pid),
            0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  std::ifstream in(out);
  std::string stat, words;
  std::getline(in, stat);
  std::getline(in, words);
  std::filesystem::remove(out);
  // After the command's name: state, parent, process group, session.
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string state;
  pid_t parent = 0, group = 0, session = 0;
  fields >> state >> parent >> group >> session;
  EXPECT_EQ(session, pid) << stat;
  EXPECT_EQ(words, "yes none word with space");
}

TEST(LaunchDetached, ReportsAProgramThatCannotStart) {
  pid_t pid = 0;
  EXPECT_EQ(LaunchDetached("/nonexistent/program", {}, {}, pid), ENOENT);
}

}  // namespace
}  // namespace base
