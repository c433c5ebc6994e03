/*
 * Runs the installer model end to end against real signed bundles in a temporary folder, with a
 * fake app as the payload's program and a counter in place of quitting. The fixture lays out the
 * payload, the destination and the environment; a test then calls Make, starts an action and turns
 * the main queue until a scene or a quit request shows up. Results are read from the recorded
 * scenes, from the model's own state and from opened.log, where the fake app notes how it was
 * started. The environment belongs to the whole process, so a test changes it before Make.
 */
#include "installer/model/installer.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "installer/base/main_queue.h"
#include "installer/checks/signature_checks.h"
#include "installer/handoff/window_list.h"
#include "installer/testing/test_bundles.h"
#include "installer/testing/xvfb.h"

namespace NuvInstaller {
namespace {

using Kind = Installer::Scene::Kind;
using Scene = Installer::Scene;

class InstallerModelTest : public ::testing::Test {
 protected:
  InstallerModelTest() : bundles_(folder_.path() / "ca") {
    // sign() uses kTeam by default, so this makes the test program and its payloads belong to the
    // same team.
    setOwnTeamIdentifierForTesting(std::string(Testing::kTeam));
    installer_bundle_ = folder_.path() / "Volume/Open nuv.app";
    destination_ = folder_.path() / "Applications";
    // The folder has to exist: the test of a locked destination gets its scene by naming a missing
    // one.
    fs::create_directories(destination_);
    WritePayload("20");
    ::setenv("NUV_INSTALL_INTO", destination_.c_str(), 1);
    ::setenv("NUV_PROBE", "installer-model", 1);
    ::setenv("NUV_OTHER", "not handed on", 1);
  }
  // The fake app may run for a minute, so copies still alive are killed here. The members, and
  // with them the folder holding opened.log, are destroyed only after this body.
  ~InstallerModelTest() override {
    for (pid_t pid : OpenedPids()) ::kill(pid, SIGKILL);
    ::unsetenv("NUV_INSTALL_INTO");
    ::unsetenv("NUV_OTHER");
  }

  void WritePayload(const std::string& build,
                    const std::map<std::string, std::string>& extra = {}) {
    fs::path payload = installer_bundle_ / "Contents/Resources/Payload/nuv.app";
    // Starts from nothing, so a file that a test changed in the previous payload cannot survive
    // into this one.
    fs::remove_all(payload);
    bundles_.writeApp(payload, build, std::nullopt, NUV_INSTALLER_FAKE_APP);
    // writeApp takes no further keys, and WriteInfoPlist replaces the whole file. The four basic
    // keys are therefore repeated here before the extra ones are added or override them.
    if (!extra.empty()) {
      std::map<std::string, std::string> info = {{"CFBundleIdentifier", "app.nuv.Nuv"},
                                                 {"CFBundleVersion", build},
                                                 {"CFBundleShortVersionString", "1." + build},
                                                 {"CFBundleExecutable", "Nuv"}};
      for (const auto& [key, value] : extra) info[key] = value;
      Testing::WriteInfoPlist(payload, info);
    }
    // Signing comes last, because a file changed after it no longer matches the signature.
    bundles_.sign(payload);
  }

  // A second call replaces the model but keeps scenes_ and terminations_, so a test that makes two
  // has to clear or count on from the first.
  void Make() {
    installer_ = Installer::make({installer_bundle_, [this] { ++terminations_; }});
    installer_->onSceneChange([this](const Scene& scene) { scenes_.push_back(scene); });
  }

  // The test's thread plays the main thread: unless it runs the queue here, the worker's result is
  // never taken.
  bool WaitFor(const std::function<bool()>& done, double seconds = 30) {
    return MainQueue::runUntil(done, seconds);
  }
  bool WaitForQuit() {
    return WaitFor([&] { return terminations_ > 0; });
  }

  // "opened.log" lines of the fake app in the destination.
  std::vector<std::string> Opened(const fs::path& folder) {
    std::vector<std::string> lines;
    // Without a log the stream fails to open and the list stays empty, which means that no app was
    // started there.
    std::ifstream in(folder / "opened.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<pid_t> OpenedPids() {
    std::vector<pid_t> pids;
    for (const fs::path& folder : {destination_, folder_.path() / "home/Applications"}) {
      // Skips the four characters of "pid="; atoi stops at the next space, so "pid=4711
      // bundle=nuv.app" gives 4711.
      for (const std::string& line : Opened(folder)) pids.push_back(std::atoi(line.c_str() + 4));
    }
    return pids;
  }

  // Has to stay the first member: bundles_ is built from its path, and the folder must be removed
  // last.
  Testing::TemporaryFolder folder_;
  Testing::TestBundles bundles_;
  fs::path installer_bundle_, destination_;
  std::shared_ptr<Installer> installer_;
  std::vector<Scene> scenes_;
  int terminations_ = 0;
};

TEST_F(InstallerModelTest, AFreshInstallOpensTheAppWithTheArrivalFrameThenQuits) {
  Testing::Xvfb xvfb;
  if (!xvfb.running()) GTEST_SKIP() << "Xvfb cannot start here";
  // Has to be on screen before Make, which reads the frame. Size 640 by 420 at the default
  // position gives "30,40,640,420".
  Testing::TopLevelWindow finder(kFileManagerName, 1, 640, 420);
  Make();
  EXPECT_EQ(installer_->finderWindow(), "30,40,640,420");
  EXPECT_EQ(installer_->scene().kind, Kind::copying);
  installer_->install(false);
  ASSERT_TRUE(WaitForQuit());
  // The scene is copying from the start, yet the list expects it: install has to publish it even
  // when nothing changes.
  EXPECT_EQ(scenes_, (std::vector<Scene>{Scene::of(Kind::copying), Scene::of(Kind::done)}));
  EXPECT_EQ(installer_->progress(), 1.0);
  auto opened = Opened(destination_);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_NE(
      opened[0].find("bundle=nuv.app args=--arrival 30,40,640,420 env=NUV_PROBE=installer-model;"),
      std::string::npos)
      << opened[0];
  // The fake app logs every variable that begins with NUV_, so a missing name proves that it was
  // not handed on.
  EXPECT_EQ(opened[0].find("NUV_OTHER"), std::string::npos);

  // Running it again for the same build opens the app without copying or a frame.
  scenes_.clear();
  Make();
  installer_->install(false);
  // The first run left the count at 1, so WaitForQuit would return at once here.
  ASSERT_TRUE(WaitFor([&] { return terminations_ == 2; }));
  opened = Opened(destination_);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_NE(opened[1].find("args= env="), std::string::npos) << opened[1];
}

TEST_F(InstallerModelTest, AReplacedRunningCopyIsRestartedOnRequest) {
  bundles_.signedApp(destination_ / "nuv.app", "19");
  // signedApp puts in a script that exits at once. The old copy has to keep running, so the fake
  // app takes its place and the bundle is signed again.
  fs::copy_file(NUV_INSTALLER_FAKE_APP, destination_ / "nuv.app/Contents/MacOS/Nuv",
                fs::copy_options::overwrite_existing);
  bundles_.sign(destination_ / "nuv.app");
  RunningApplication old_copy = Workspace::openApplication(destination_ / "nuv.app", {}, {});
  ASSERT_TRUE(WaitFor([&] { return Opened(destination_).size() == 1; }));

  Make();
  installer_->install(false);
  ASSERT_TRUE(WaitFor([&] { return installer_->scene().kind != Kind::copying; }));
  // The version is the payload's, "1." and build 20, not that of the replaced build 19.
  EXPECT_EQ(installer_->scene(), Scene::restart("1.20"));
  installer_->restart();
  EXPECT_EQ(installer_->scene().kind, Kind::restarting);
  // Without a display the opened app's window never shows: the 6 s time-out ends it.
  ASSERT_TRUE(WaitForQuit());
  EXPECT_TRUE(old_copy.isTerminated());
  EXPECT_EQ(scenes_.back(), Scene::of(Kind::done));
  // One line from the old copy and one from the new: the log lies beside the bundle, so it
  // outlives the replacement.
  ASSERT_EQ(Opened(destination_).size(), 2u);
  EXPECT_NE(Opened(destination_)[1].find("args= env=NUV_PROBE"), std::string::npos);
}

TEST_F(InstallerModelTest, ALockedDestinationOffersTheHomeFolder) {
  ::setenv("NUV_INSTALL_INTO", (folder_.path() / "missing").c_str(), 1);
  ::setenv("HOME", (folder_.path() / "home").c_str(), 1);
  Make();
  installer_->install(false);
  ASSERT_TRUE(WaitFor([&] { return installer_->scene().kind != Kind::copying; }));
  EXPECT_EQ(installer_->scene().kind, Kind::locked);
  // Neither the home folder nor its Applications folder exists yet, so the install has to create
  // them.
  installer_->install(true);
  ASSERT_TRUE(WaitForQuit());
  EXPECT_TRUE(fs::exists(folder_.path() / "home/Applications/nuv.app/Contents/MacOS/Nuv"));
}

TEST_F(InstallerModelTest, ProblemsBecomeScenes) {
  // A payload this computer's system is too old for.
  WritePayload("20", {{"LSMinimumSystemVersion", "999.1"}});
  Make();
  installer_->install(false);
  // Read without turning the queue: the system version is judged before install returns.
  EXPECT_EQ(installer_->scene().kind, Kind::unsupported);
  EXPECT_EQ(installer_->scene().text, "Nuv needs macOS 999.1 or later");

  // A payload that fails its check.
  WritePayload("20");
  Testing::WriteText(
      installer_bundle_ / "Contents/Resources/Payload/nuv.app/Contents/Resources/build.txt", "x");
  installer_->install(false);
  // Relies on install setting copying before it returns; otherwise the scene of the previous
  // problem would end this wait at once.
  ASSERT_TRUE(WaitFor([&] { return installer_->scene().kind != Kind::copying; }));
  EXPECT_EQ(installer_->scene(), Scene::failed(describe(InstallFailure::invalidPayload)));

  // No payload at all.
  fs::remove_all(installer_bundle_ / "Contents/Resources/Payload");
  installer_->install(false);
  EXPECT_EQ(installer_->scene(), Scene::failed(describe(InstallFailure::invalidPayload)));

  // An app that cannot be started.
  WritePayload("20");
  fs::path program = installer_bundle_ / "Contents/Resources/Payload/nuv.app/Contents/MacOS/Nuv";
  ::chmod(program.c_str(), 0644);
  // Signed after the mode change, so the payload still passes its check and the trouble shows only
  // when the app is opened.
  bundles_.sign(installer_bundle_ / "Contents/Resources/Payload/nuv.app");
  installer_->install(false);
  ASSERT_TRUE(WaitFor([&] { return installer_->scene().kind == Kind::unopened; }));
  EXPECT_NE(installer_->scene().text.find("couldn't be opened"), std::string::npos)
      << installer_->scene().text;
  EXPECT_EQ(terminations_, 0);
}

TEST_F(InstallerModelTest, ACancelEndsTheInstallAndQuitsWithTheDestinationUnchanged) {
  Make();
  installer_->install(false);
  // Holds however fast the worker is, since its result is taken only once the main queue runs.
  EXPECT_TRUE(installer_->installing());
  installer_->cancel();
  ASSERT_TRUE(WaitForQuit());
  EXPECT_FALSE(installer_->installing());
  EXPECT_TRUE(fs::is_empty(destination_));
}

}  // namespace
}  // namespace NuvInstaller
