/*
 * Checks the helper's arguments and environment on plain values, and the process search and the
 * waits on real processes. The request tests hold Request::from to a table and then feed it what
 * arguments produces, so the two sides of the command line cannot drift apart unnoticed. The wait
 * tests lay out bundles in a temporary folder, fork children, and reap them themselves, since an
 * ended child keeps its pid until its parent waits for it.
 */
#include "updater/relaunch/relaunch.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

#include "updater/testing/fake_bundle.h"

namespace NuvUpdate::Relaunch {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Request is filled by position: pid, behind, installing, reopens. Request{42, true, 7, true} thus
// means wait for 42, install build 7 and reopen behind other windows.
TEST(RelaunchRequestTest, ArgumentTable) {
  struct Case {
    Strings arguments;
    std::optional<Request> request;
  } cases[] = {
      {{"--relaunch-after", "42"}, Request{42, false, std::nullopt, true}},
      {{"--relaunch-after", "42", "--background"}, Request{42, true, std::nullopt, true}},
      {{"--relaunch-after", "1"}, std::nullopt},
      {{"--relaunch-after", "0"}, std::nullopt},
      {{"--relaunch-after", "-5"}, std::nullopt},
      {{"--relaunch-after", "x"}, std::nullopt},
      {{"--relaunch-after", "42", "--reopen"}, std::nullopt},
      {{"--relaunch-after"}, std::nullopt},
      {{"other", "--relaunch-after", "42"}, std::nullopt},
      {{"--install-after", "42", "7"}, Request{42, false, 7, false}},
      {{"--install-after", "42", "7", "--reopen"}, Request{42, false, 7, true}},
      {{"--install-after", "42", "7", "--reopen", "--background"}, Request{42, true, 7, true}},
      {{"--install-after", "42", "7", "--background", "--reopen"}, Request{42, true, 7, true}},
      {{"--install-after", "42", "7", "--background"}, std::nullopt},
      {{"--install-after", "42", "7", "--reopen", "--reopen"}, std::nullopt},
      {{"--install-after", "42", "0"}, std::nullopt},
      {{"--install-after", "42"}, std::nullopt},
      {{"--install-after", "42", "7", "--now"}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The rows have no names, so a failure prints the arguments instead.
    std::string text;
    for (const std::string& a : c.arguments) text += a + " ";
    EXPECT_EQ(Request::from(c.arguments), c.request) << text;
  }
}

// Runs all eight combinations, including an install with `behind` but no `reopen`, where arguments
// has to drop "--background" for the request to be accepted.
TEST(RelaunchRequestTest, StartNeverProducesArgumentsTheHelperRefuses) {
  for (bool behind : {false, true}) {
    for (bool reopen : {false, true}) {
      for (std::optional<int64_t> installing :
           {std::optional<int64_t>(), std::optional<int64_t>(9)}) {
        Strings produced = arguments(4242, behind, installing, reopen);
        auto request = Request::from(produced);
        ASSERT_TRUE(request) << behind << reopen << installing.has_value();
        EXPECT_EQ(request->installing, installing);
        EXPECT_EQ(request->pid, 4242);
      }
    }
  }
  // Build 0 is refused already where the arguments are made, in line with the least value of 1
  // that Request::from takes.
  EXPECT_THROW(arguments(4242, false, 0, true), std::invalid_argument);
}

TEST(RelaunchRequestTest, EnvironmentKeepsOnlyTheFourKeys) {
  std::map<std::string, std::string> all = {{"NUV_PROBE", "w"},
                                            {"NUV_FEED", ""},
                                            {"HOME", "/root"},
                                            {"NUV_TEST_KEYCHAIN", "1"},
                                            {"PATH", "/bin"}};
  // NUV_HISTORY is missing from the input and must not turn up as an empty entry, while NUV_FEED,
  // set but empty, must stay.
  std::map<std::string, std::string> kept = {
      {"NUV_PROBE", "w"}, {"NUV_FEED", ""}, {"NUV_TEST_KEYCHAIN", "1"}};
  EXPECT_EQ(environment(all), kept);
}

TEST(ProcessWaitTest, BundleContainment) {
  // mkdtemp writes the final name into its argument, so this has to be a writable array and not a
  // literal.
  char pattern[] = "/tmp/nuv-wait-XXXXXX";
  fs::path root = ::mkdtemp(pattern);
  fs::path app = root / "Nuv.app";
  fs::create_directories(app / "Contents/Frameworks/Helper.app");
  fs::create_directories(root / "Nuv.app.old");
  fs::create_directory_symlink(app, root / "alias.app");
  EXPECT_TRUE(containsApplication({app}, app));
  EXPECT_TRUE(containsApplication({app}, app / "Contents/Frameworks/Helper.app"));
  // The alias is a symlink to Nuv.app, so this path counts as inside only once links are resolved.
  EXPECT_TRUE(containsApplication({app}, root / "alias.app/Contents"));
  // The text begins like the bundle's path, but components are compared whole, and "Nuv.app.old"
  // is not "Nuv.app".
  EXPECT_FALSE(containsApplication({app}, root / "Nuv.app.old"));
  EXPECT_FALSE(containsApplication({app}, std::nullopt));
  EXPECT_TRUE(contains({app}, root / "alias.app"));
  EXPECT_FALSE(contains({app}, app / "Contents"));
  fs::remove_all(root);
}

TEST(ProcessWaitTest, ExitedWaitsForTheProcessOrTheDeadline) {
  auto soon = [](int ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  };
  pid_t child = ::fork();
  if (child == 0) {
    ::usleep(200 * 1000);
    ::_exit(0);
  }
  // The child sleeps for 200 ms, so a deadline 10 ms ago and one 20 ms ahead both fall before its
  // end. The first also shows that a past deadline returns instead of blocking.
  EXPECT_FALSE(exited(child, soon(-10)));
  EXPECT_FALSE(exited(child, soon(20)));
  // Returns when the child ends, not after the full 5 seconds. The child is still unreaped here,
  // so its end shows on the pidfd; after waitpid the pid is unknown and the ESRCH branch answers.
  EXPECT_TRUE(exited(child, soon(5000)));
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(exited(child, soon(-10)));  // gone: at once, even past the deadline
}

TEST(ProcessWaitTest, ApplicationsAreFoundByBundleAndByParent) {
  char pattern[] = "/tmp/nuv-apps-XXXXXX";
  fs::path root = ::mkdtemp(pattern);
  fs::path app = root / "Nuv.app";
  Testing::WriteBundle(app, "app.nuv.Nuv", "100");
  Testing::WriteBundle(app / "Contents/Frameworks/Helper.app", "app.nuv.Nuv.helper", "100");
  // Has the app's identifier but lies outside its bundle, to show that the path decides and not
  // the identifier.
  Testing::WriteBundle(root / "Other.app", "app.nuv.Nuv", "100");
  // Each "app" is a copy of sleep in the bundle's executable folder.
  auto launch = [](const fs::path& bundle) {
    // The copy makes each child run a program that lies inside its own bundle.
    fs::copy_file("/bin/sleep", bundle / "Contents/MacOS/Nuv",
                  fs::copy_options::overwrite_existing);
    pid_t pid = ::fork();
    if (pid == 0) {
      std::string program = (bundle / "Contents/MacOS/Nuv").string();
      ::execl(program.c_str(), program.c_str(), "30", nullptr);
      ::_exit(127);
    }
    return pid;
  };
  pid_t main_app = launch(app);
  pid_t helper = launch(app / "Contents/Frameworks/Helper.app");
  pid_t other = launch(root / "Other.app");
  ::usleep(100 * 1000);

  auto pids = [](const std::vector<RunningApplication>& apps) {
    std::set<pid_t> out;
    for (const auto& a : apps) out.insert(a.processIdentifier);
    return out;
  };
  // No Nuv.app.old exists in this folder; a missing bundle in the list matches nothing.
  auto found = pids(runningInstances("app.nuv.Nuv", std::nullopt, {app, root / "Nuv.app.old"}));
  EXPECT_TRUE(found.count(main_app));
  EXPECT_TRUE(found.count(helper));
  EXPECT_FALSE(found.count(other));
  // With this process as the parent, the copy elsewhere is an instance too.
  EXPECT_TRUE(pids(runningInstances("app.nuv.Nuv", ::getpid(), {app})).count(other));
  // All three children have this process as their parent, yet without an identifier nothing is
  // listed.
  EXPECT_TRUE(runningInstances(std::nullopt, ::getpid(), {app}).empty());

  auto record = Workspace::runningApplicationWithProcessIdentifier(helper);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->bundleIdentifier, "app.nuv.Nuv.helper");
  ::kill(main_app, SIGTERM);
  EXPECT_TRUE(terminated(*Workspace::runningApplicationWithProcessIdentifier(main_app),
                         std::chrono::steady_clock::now() + std::chrono::seconds(5)));
  // The helper got no signal and still runs, so the wait uses up its 100 ms and reports false.
  EXPECT_FALSE(
      terminated(*record, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
  // main_app has ended but is not reaped before this waitpid, so its pid cannot have passed to
  // another process and the extra signal has no effect.
  for (pid_t pid : {main_app, helper, other}) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace NuvUpdate::Relaunch
