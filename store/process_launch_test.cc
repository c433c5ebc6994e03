/*
 * Tests the launch checks at three levels. Path rules are called directly, and validate gets its
 * working directory from a lambda, so unreadable or relative directories need no real setup. Real
 * launches run small shell scripts and look at output, exit status and errors. Journaling is
 * tested through a separate probe process, whose reported facts are compared with the journal file
 * it leaves behind.
 */
#include "store/process_launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "store/test_support.h"

namespace NuvStore {
namespace {

namespace fs = std::filesystem;
using namespace ProcessLaunch;

TEST(ProcessLaunchTest, ValidPaths) {
  EXPECT_TRUE(validPath("/usr/bin/true"));
  // One slash plus 1022 letters makes 1023 bytes, the longest path accepted; the next line has
  // 1024 and fails.
  EXPECT_TRUE(validPath("/" + std::string(1022, 'a')));
  EXPECT_FALSE(validPath("/" + std::string(1023, 'a')));
  EXPECT_FALSE(validPath(""));
  EXPECT_FALSE(validPath("usr/bin/true"));
  // The explicit length 14 keeps the bytes after the NUL; without it the string would end at
  // "/usr/bin" and pass.
  EXPECT_FALSE(validPath(std::string("/usr/bin\0/true", 14)));
  EXPECT_EQ(executableURL("relative"), std::nullopt);
  EXPECT_EQ(executableURL("/bin/sh"), fs::path("/bin/sh"));
}

class ValidateTest : public ::testing::Test {
 protected:
  Testing::TemporaryHome home;
  // Initialized from `home`, so it must stay declared after it.
  fs::path folder = home.root();

  fs::path program(const std::string& name, mode_t mode) {
    fs::path path = folder / name;
    Testing::writeFile(path, "#!/bin/sh\nexit 0\n");
    // chmod sets the exact mode, unaffected by the umask that applies when a file is created.
    chmod(path.c_str(), mode);
    return path;
  }
  // The refusal message, or "" when the task passes.
  std::string refusal(const Task& task, std::optional<std::string> cwd = "/") {
    try {
      // The lambda stands in for ProcessLaunch::workingDirectory, so a test can make the directory
      // unreadable by passing none.
      validate(task, [&] { return cwd; });
      return "";
    } catch (const Invalid& error) {
      return *error.errorDescription;
    }
  }
};

TEST_F(ValidateTest, RefusalsInOrder) {
  fs::path runnable = program("runnable", 0755);
  fs::path plain = program("plain", 0644);
  // Each row gives the executable, the task's own directory, the process's directory and the
  // expected message; an empty message means the task passes. Where this process bypasses file
  // permissions, the row for the non-executable file uses a missing file instead, which yields the
  // same message.
  struct Case {
    std::optional<fs::path> executable;
    std::optional<fs::path> directory;
    std::optional<std::string> cwd;
    std::string_view message;
  } cases[] = {
      {std::nullopt, std::nullopt, "/", invalidExecutable},
      {fs::path("bin/true"), std::nullopt, "/", invalidExecutable},
      {fs::path("/" + std::string(1023, 'a')), std::nullopt, "/", invalidExecutable},
      {folder / "missing", std::nullopt, "/", missingExecutable},
      {folder, std::nullopt, "/", missingExecutable},
      {Testing::bypassesFilePermissions() ? std::optional<fs::path>(folder / "missing") : plain,
       std::nullopt, "/", missingExecutable},
      // The working directory is asked for even when the task names its own.
      {runnable, folder, std::nullopt, unreadableWorkingDirectory},
      {runnable, std::nullopt, std::nullopt, unreadableWorkingDirectory},
      {runnable, plain, "/", invalidWorkingDirectory},
      {runnable, folder / "missing", "/", invalidWorkingDirectory},
      {runnable, fs::path("relative"), "/", invalidWorkingDirectory},
      {runnable, std::nullopt, "relative", invalidWorkingDirectory},
      {runnable, std::nullopt, (folder / "missing").string(), invalidWorkingDirectory},
      {runnable, std::nullopt, "/", ""},
      {runnable, folder, "/", ""},
  };
  for (const Case& c : cases) {
    Task task;
    task.executableURL = c.executable;
    task.currentDirectoryURL = c.directory;
    // Names the failing row by its executable, cut to 60 characters because one row has a path of
    // 1024.
    EXPECT_EQ(refusal(task, c.cwd), c.message)
        << (c.executable ? c.executable->string().substr(0, 60) : "(none)");
  }
}

TEST_F(ValidateTest, FileWithoutExecutePermissionIsRefused) {
  if (Testing::bypassesFilePermissions())
    GTEST_SKIP() << "this process may run a file with no execute bit";
  Task task;
  task.executableURL = program("plain", 0644);
  EXPECT_EQ(refusal(task), missingExecutable);
}

TEST_F(ValidateTest, RefusedTaskLaunchesNothing) {
  Task task;
  task.executableURL = folder / "missing";
  // validate throws before launch is reached, so the process id keeps its initial 0.
  EXPECT_THROW(runValidated(task), Invalid);
  EXPECT_EQ(task.processIdentifier(), 0);
}

TEST_F(ValidateTest, LaunchedTaskGetsArgumentsEnvironmentAndDirectory) {
  fs::path output = folder / "out.txt";
  // O_CLOEXEC keeps this descriptor itself out of the child, which should get the file as standard
  // output only; an inherited extra one would raise the count that `ls` prints.
  int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  Task task;
  task.executableURL = "/bin/sh";
  // After the script, "sh" becomes $0 and "a b;$(x)" becomes $1. The shell does not expand the
  // result of "$1" again, so spaces, semicolon and "$(x)" must come out unchanged.
  task.arguments = {"-c", "echo \"$1|$NUV_X|$(pwd)\"; ls /proc/self/fd | wc -l", "sh", "a b;$(x)"};
  task.environment = std::map<std::string, std::string>{{"NUV_X", "y"}};
  task.currentDirectoryURL = folder;
  task.standardOutput = fd;
  runValidated(task);
  // Closing the parent's copy does not disturb the child, which was given its own at launch.
  close(fd);
  EXPECT_GT(task.processIdentifier(), 0);
  EXPECT_EQ(task.waitUntilExit(), 0);
  EXPECT_FALSE(task.running());
  // The argument arrives as it is, and only the standard descriptors (plus the one
  // that `ls` opens) are open in the child.
  EXPECT_EQ(Testing::readFile(output), "a b;$(x)|y|" + folder.string() + "\n4\n");
}

TEST_F(ValidateTest, ExitStatusAndSignal) {
  Task task;
  task.executableURL = "/bin/sh";
  task.arguments = {"-c", "exit 3"};
  runValidated(task);
  EXPECT_EQ(task.waitUntilExit(), 3);
  Task killed;
  killed.executableURL = "/bin/sh";
  // The shell kills itself, so there is no exit status; waitUntilExit reports the signal as 128 +
  // 9 = 137.
  killed.arguments = {"-c", "kill -9 $$"};
  runValidated(killed);
  EXPECT_EQ(killed.waitUntilExit(), 128 + 9);
}

TEST_F(ValidateTest, LaunchFailureIsThrown) {
  fs::path bad = program("NotAProgram", 0755);
  // The literal is split because "E" is a hex digit and would otherwise join the escape "\x7f".
  // The file must still be executable after this rewrite: only then does it pass validate and fail
  // in the launch itself, giving std::system_error instead of Invalid.
  Testing::writeFile(bad,
                     "\x7f"
                     "ELFgarbage");
  Task task;
  task.executableURL = bad;
  EXPECT_THROW(runValidated(task), std::system_error);
}

// Runs the probe program's "spawn" command in test world "launch".
class JournaledLaunchTest : public ::testing::Test {
 protected:
  Testing::TemporaryHome home;
  fs::path journal = home.data() / "Nuv (launch)" / "launches.jsonl";

  std::map<std::string, std::string> spawn(const fs::path& executable,
                                           bool fromRemovedFolder = false) {
    std::vector<std::string> arguments = {"spawn", executable.string()};
    if (fromRemovedFolder) arguments.push_back("--from-removed-folder");
    // Callers read the facts with operator[], so one the probe did not report compares as an empty
    // string.
    return Testing::facts(Testing::run(Testing::probeProgram(), arguments, {"NUV_PROBE=launch"}));
  }
  std::vector<std::string> records() {
    std::istringstream lines(Testing::readFile(journal));
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    return all;
  }
};

TEST_F(JournaledLaunchTest, OwnProgramsAreJournaled) {
  fs::path updater = home.root() / "copy" / "NuvUpdater";
  fs::create_directories(updater.parent_path());
  // A copy of /bin/true under this name is enough, since the journal decision looks at the file
  // name alone.
  fs::copy_file("/bin/true", updater);
  auto result = spawn(updater);
  ASSERT_EQ(result["status"], "0");
  auto lines = records();
  // Fatal on mismatch, because the checks below index both lines.
  ASSERT_EQ(lines.size(), 2u);
  std::string target =
      R"("target":")" + std::regex_replace(updater.string(), std::regex("/"), "\\/") + "\"";
  // The request precedes the launch, when no process id exists yet, so the first record must have
  // no "child".
  EXPECT_NE(lines[0].find(R"("event":"spawn.request")"), std::string::npos);
  EXPECT_EQ(lines[0].find(R"("child")"), std::string::npos);
  EXPECT_NE(lines[0].find(target), std::string::npos);
  EXPECT_NE(lines[1].find(R"("event":"spawn.started")"), std::string::npos);
  // The trailing comma makes the whole number match: child 12 is not found in "child":123.
  EXPECT_NE(lines[1].find(R"("child":)" + result["pid"] + ","), std::string::npos);
  EXPECT_NE(lines[1].find(target), std::string::npos);
}

TEST_F(JournaledLaunchTest, OtherProgramsAreNot) {
  EXPECT_EQ(spawn("/bin/true")["status"], "0");
  EXPECT_FALSE(fs::exists(journal));
}

TEST_F(JournaledLaunchTest, UnreadableWorkingDirectoryRefusesEveryTask) {
  // /bin/true would pass the executable checks, so the refusal can come only from the removed
  // working directory.
  EXPECT_EQ(spawn("/bin/true", true)["refused"], unreadableWorkingDirectory);
}

}  // namespace
}  // namespace NuvStore
