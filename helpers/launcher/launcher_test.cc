// The helper launcher's refusals and its hand-over, with the helper copied into a bundle
// of stand-in libraries that each fail one way, and with the real framework.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/cef/cef_api_hash.h"

// The parent's environment, which posix_spawn needs passed explicitly for the child to inherit it.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// What a finished program left behind. A status of -1 means that it did not start or that a signal
// ended it.
struct Outcome {
  int status = -1;
  std::string out;  // standard output and standard error
};

// Runs `program` to its end with both output streams joined in one pipe, so the tests see messages
// in the order they were written. `arguments` excludes the program's name, which becomes argv[0]
// here, and `environment` is added after the inherited entries.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment = {}) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** entry = environ; *entry; ++entry) envp.push_back(*entry);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write end before reading; otherwise the pipe would never report
  // its end and the loop below would hang.
  close(pipe_ends[1]);
  Outcome outcome;
  char buffer[4096];
  // The output is drained before waitpid, since a child that fills the pipe blocks until someone
  // reads and would never exit.
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    outcome.out.append(buffer, n);
  close(pipe_ends[0]);
  // No child exists after a failed spawn, so there is nothing to wait for and the status stays -1.
  if (spawned != 0) return outcome;
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// Gives each test a fresh temporary folder to build bundles in and deletes it afterwards.
class Launcher : public testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/nuv-launcher-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  // A bundle under `folder` with the helper in its helper app; returns the helper's path.
  static std::string Bundle(const fs::path& folder) {
    fs::path frameworks = folder / "Contents/Frameworks";
    fs::path macos = frameworks / "NuvCore Helper.app/Contents/MacOS";
    fs::create_directories(macos);
    // The helper is copied rather than linked: it finds its bundle through /proc/self/exe, which
    // resolves symbolic links and would lead back to the build folder. From MacOS, the three
    // parent steps in the library paths lead through Contents and NuvCore Helper.app to
    // Frameworks.
    fs::copy_file(NUV_HELPER_PATH, macos / "NuvCore Helper");
    return (macos / "NuvCore Helper").string();
  }
  // Puts stand-in `sandbox` and `framework` (names of stub libraries; "" leaves it out).
  static void Framework(const fs::path& folder, const std::string& sandbox,
                        const std::string& framework) {
    fs::path dir = folder / "Contents/Frameworks/Chromium Embedded Framework.framework";
    fs::create_directories(dir / "Libraries");
    fs::path stubs = NUV_STUB_DIR;
    if (!sandbox.empty()) {
      // The stub is an ELF .so under a .dylib name; dlopen goes by the path it is given and does
      // not care about the suffix.
      fs::copy_file(stubs / ("lib" + sandbox + ".so"), dir / "Libraries/libcef_sandbox.dylib");
    }
    if (!framework.empty()) {
      fs::copy_file(stubs / ("lib" + framework + ".so"), dir / "Chromium Embedded Framework");
    }
  }

  fs::path root_;
};

// Walks the launch in order, breaking one step per case, and expects status 1 each time. The good
// framework stub would return 42, so a 1 also shows that its entry was not reached.
TEST_F(Launcher, EveryBrokenFrameworkIsRefusedWithStatusOneBeforeItRuns) {
  const std::string hash = NUV_CEF_API_HASH;
  const struct {
    const char* name;
    const char* sandbox;
    const char* framework;
    bool noFrameworkFolder;
    std::string message;  // the start of standard error; "" for silence
  } cases[] = {
      {"no framework folder", "", "", true, "NuvCore helper: dlopen "},
      {"sandbox without its initializer", "stub_sandbox_missing", "stub_framework_good", false, ""},
      {"sandbox that refuses", "stub_sandbox_fails", "stub_framework_good", false, ""},
      {"no framework library", "stub_sandbox_good", "", false, "NuvCore helper: dlopen "},
      {"framework without its entry", "stub_sandbox_good", "stub_framework_no_execute", false,
       "NuvCore helper: "},
      {"framework of another build", "stub_sandbox_good", "stub_framework_other", false,
       "NuvCore helper: framework API 0000000000000000000000000000000000000000, helper built for " +
           hash + "\n"},
      {"framework without a hash", "stub_sandbox_good", "stub_framework_none", false,
       "NuvCore helper: framework API (none), helper built for " + hash + "\n"},
  };
  // Numbers the folders app0 to app6 in table order. The check after the loop reuses app4, so
  // moving or inserting cases changes which bundle it runs.
  int index = 0;
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    fs::path folder = root_ / ("app" + std::to_string(index++));
    std::string helper = Bundle(folder);
    if (!item.noFrameworkFolder) Framework(folder, item.sandbox, item.framework);
    Outcome outcome = RunProgram(helper, {"--type=utility"});
    EXPECT_EQ(outcome.status, 1);
    if (item.message.empty()) {
      EXPECT_EQ(outcome.out, "");
    } else {
      // Searching backwards from position 0 can match only there, which makes this a prefix test.
      EXPECT_EQ(outcome.out.rfind(item.message, 0), 0u) << outcome.out;
      EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 1) << outcome.out;
    }
  }
  // The first failure names the library it looked for.
  Outcome missing = RunProgram(Bundle(root_ / "bare"), {"--type=utility"});
  EXPECT_NE(missing.out.find("libcef_sandbox.dylib"), std::string::npos) << missing.out;
  // app4 is the fifth case, the framework without its entry, still on disk because the folder is
  // removed only in TearDown.
  Outcome noEntry = RunProgram(
      root_ / "app4/Contents/Frameworks/NuvCore Helper.app/Contents/MacOS/NuvCore Helper",
      {"--type=utility"});
  EXPECT_NE(noEntry.out.find("cef_execute_process"), std::string::npos) << noEntry.out;
}

TEST_F(Launcher, AGoodFrameworkGetsTheProcessAndItsStatusIsTheHelpers) {
  std::string helper = Bundle(root_);
  Framework(root_, "stub_sandbox_good", "stub_framework_good");
  // 42 is what the stub's cef_execute_process returns, so it proves that the call was made and its
  // result passed through.
  EXPECT_EQ(RunProgram(helper, {"--type=renderer"}).status, 42);
}

// The temporary root has 24 characters and each level adds 101, so the loop stops after eleven
// levels at 1135, beyond the launcher's 1024-byte buffer. The stubs are in place, which leaves the
// path's length as the sole reason to refuse.
TEST_F(Launcher, APathTooLongForTheBufferHasNoBundleAround) {
  fs::path deep = root_;
  while (deep.string().size() < 1100) deep /= std::string(100, 'd');
  std::string helper = Bundle(deep);
  Framework(deep, "stub_sandbox_good", "stub_framework_good");
  Outcome outcome = RunProgram(helper, {"--type=utility"});
  EXPECT_EQ(outcome.status, 1);
  // The message carries the relative path, since no joined path was ever made.
  EXPECT_EQ(outcome.out, std::string("NuvCore helper: no bundle around ") +
                             "/../../../Chromium Embedded Framework.framework/Libraries/"
                             "libcef_sandbox.dylib\n");
}

// The real framework runs Chromium's child code: the Chromium binary with the helper's own
// arguments (here a stand-in binary that prints them).
TEST_F(Launcher, TheRealFrameworkRunsTheChromiumBinaryWithTheHelpersArguments) {
  std::string helper = Bundle(root_);
  fs::path frameworks = root_ / "Contents/Frameworks";
  fs::remove_all(frameworks / "Chromium Embedded Framework.framework");
  // The link gives the real framework the place that the helper's relative path expects, without
  // copying it.
  fs::create_directory_symlink(NUV_CEF_FRAMEWORK_DIR,
                               frameworks / "Chromium Embedded Framework.framework");
  Outcome child =
      RunProgram(helper, {"--type=utility", "--lang=en-US"}, {"NUV_CHROMIUM=/bin/echo"});
  // echo exits with 0 and prints its arguments without its own name, so the output shows exactly
  // what was handed on.
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.out, "--type=utility --lang=en-US\n");
  // Without a child type there is nothing to run.
  EXPECT_EQ(RunProgram(helper, {"--lang=en-US"}).status, 255);
}

}  // namespace
