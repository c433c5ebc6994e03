// Launch checks: each refused launch ends with its status and its one line on standard
// error, before any browser starts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/owner_client.h"

namespace nuvtest {
namespace {

struct RefusedLaunch {
  const char* name;
  std::vector<std::string> arguments;  // "@" stands for the test's private folder
  const char* message;
};

std::vector<std::string> Fill(std::vector<std::string> arguments, const std::string& dir) {
  for (std::string& argument : arguments) {
    size_t at = argument.find('@');
    if (at != std::string::npos) argument.replace(at, 1, dir);
  }
  return arguments;
}

TEST(EngineLaunch, RefusesInvalidLaunchesWithStatus2) {
  const char* kPaths = "NuvCore requires absolute --data-root and --socket paths\n";
  const char* kChannel = "NuvCore requires its owner's Safe Storage launch channel\n";
  const RefusedLaunch cases[] = {
      {"relative data root",
       {"--data-root=relative/root", "--socket=@/s", "--use-mock-keychain"},
       kPaths},
      {"missing socket", {"--data-root=@/root", "--use-mock-keychain"}, kPaths},
      {"empty data root", {"--data-root=", "--socket=@/s", "--use-mock-keychain"}, kPaths},
      {"no safe storage channel", {"--data-root=@/root", "--socket=@/s"}, kChannel},
      {"empty safe storage channel",
       {"--data-root=@/root", "--socket=@/s", "--nuv-safe-storage-socket="},
       kChannel},
      {"data root under a file",
       {"--data-root=@/file/root", "--socket=@/s", "--use-mock-keychain"},
       "Cannot create NuvCore data root: "},
      {"unknown switch",
       {"--data-root=@/root", "--socket=@/s", "--use-mock-keychain", "--data-rot=@/r"},
       "NuvCore: unknown switch --data-rot (NuvCore --help lists them)\n"},
      {"stray argument",
       {"--data-root=@/root", "--socket=@/s", "--use-mock-keychain", "about:blank"},
       "NuvCore: unexpected argument \"about:blank\"; it takes switches only\n"},
  };
  for (const RefusedLaunch& launch : cases) {
    SCOPED_TRACE(launch.name);
    TempDir dir;
    std::ofstream(dir.path() + "/file") << "not a folder";
    Engine engine(Fill(launch.arguments, dir.path()));
    EXPECT_EQ(engine.Wait(30), 2);
    EXPECT_NE(engine.stderr_text().find(launch.message), std::string::npos) << engine.stderr_text();
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/root"));
  }
}

// Runs NuvCore with `arguments` through the shell; returns its standard output.
std::string RunForOutput(const std::string& arguments, int* status) {
  FILE* pipe = popen(("'" + EnginePath() + "' " + arguments + " 2>/dev/null").c_str(), "r");
  std::string output;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
  int raw = pclose(pipe);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return output;
}

TEST(EngineLaunch, AnswersHelpAndVersionWithoutLaunching) {
  int status = -1;
  std::string help = RunForOutput("--help", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(help.rfind("usage: NuvCore --data-root=PATH --socket=PATH", 0), 0u) << help;
  // Help wins over the rest of a command line, which is not looked at.
  EXPECT_EQ(RunForOutput("--no-such-switch -h", &status), help);
  EXPECT_EQ(status, 0);
  std::string version = RunForOutput("--version", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(version.rfind("NuvCore ", 0), 0u) << version;
  EXPECT_EQ(version.back(), '\n');
}

TEST(EngineLaunch, ResolvesADataRootReachedThroughALinkAndCreatesItPrivate) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() + "/real");
  std::filesystem::create_directory_symlink(dir.path() + "/real", dir.path() + "/link");
  Engine engine({"--data-root=" + dir.path() + "/link/root", "--socket=" + SocketPath(dir),
                 "--use-mock-keychain"});
  OwnerClient owner;
  ASSERT_TRUE(owner.Connect(SocketPath(dir))) << engine.stderr_text();
  struct stat info;
  ASSERT_EQ(stat((dir.path() + "/real/root").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_NE(engine.stderr_text().find("NuvCore canonical root: " + dir.path() + "/real/root\n"),
            std::string::npos);
  ASSERT_EQ(stat(SocketPath(dir).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(EngineLaunch, ASocketThatCannotBeBoundFailsTheLaunch) {
  TempDir dir;
  // A leftover file at the socket path makes the bind fail.
  std::ofstream(SocketPath(dir)) << "leftover";
  Engine engine(StandardArguments(dir));
  EXPECT_EQ(engine.Wait(60), 2);
  EXPECT_NE(engine.stderr_text().find("Cannot bind private NuvCore socket\n"), std::string::npos);
  EXPECT_TRUE(ChromiumProcessesWith(dir.path()).empty());
}

// Sets an environment variable (or removes it, for null) until the end of the scope;
// the engines started meanwhile inherit it.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(EngineLaunch, ChromiumsOwnErrorOutputIsShownOnlyWhenAsked) {
  // The stand-in Chromium says why it stops, as the real one does, and exits with 21;
  // the engine then ends with its own status for a browser that did not start.
  ScopedEnvironment chromium("NUV_CHROMIUM", NUV_FAKE_CHROMIUM);
  ScopedEnvironment mode("NUV_FAKE_CHROMIUM_MODE", "exit21");
  for (const char* shown : {static_cast<const char*>(nullptr), "0", "1"}) {
    SCOPED_TRACE(shown ? shown : "unset");
    ScopedEnvironment output("NUV_CHROMIUM_STDERR", shown);
    TempDir dir;
    Engine engine(StandardArguments(dir));
    EXPECT_EQ(engine.Wait(60), 5);
    bool seen =
        engine.stderr_text().find("fake chromium: the profile is in use") != std::string::npos;
    EXPECT_EQ(seen, shown && std::string(shown) == "1") << engine.stderr_text();
  }
}

}  // namespace
}  // namespace nuvtest
