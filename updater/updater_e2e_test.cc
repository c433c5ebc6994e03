// NuvUpdater end to end: a signed test app in a temporary Applications folder, a feed
// and archives served on 127.0.0.1, and the updater run as its own process from inside
// the app bundle.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "installer/testing/xvfb.h"
#include "platform/base/process_records.h"
#include "platform/base/testing/loopback_server.h"
#include "platform/security/sha256_file.h"
#include "platform/security/signer.h"
#include "platform/security/static_code.h"
#include "platform/security/test_authority.h"
#include "store/settings.h"
#include "store/store.h"
#include "store/test_support.h"
#include "updater/running_application.h"
#include "updater/swap.h"
#include "updater/testing/fake_bundle.h"

namespace NuvUpdate {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Testing::ReadText;
using Testing::WriteText;
using Clock = std::chrono::system_clock;

// Used as the bundle identifier, as the identifier in the signature and in the requirement that
// InstalledAppIsWhole checks, so the three must stay the same.
constexpr char kId[] = "app.nuv.Nuv";
constexpr char kTeam[] = "TEAM1";
// Names the settings suite opened by the test and is passed to the programs as NUV_PROBE. That way
// the test reads and writes the same settings as the updater; the journal's folder name contains
// it too.
constexpr char kWorld[] = "e2e";

// What a finished program left behind. The status stays -1 when the program did not exit by
// itself, for example when Wait killed it, so it never equals an expected exit code.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Gives each test its own root folder with an installed app of build 100, a signing authority,
// settings and a loopback server. Programs run as real processes and are pointed at these through
// Environment, so a test arranges files, settings and answers first, runs the updater, then
// inspects the same places. Nothing is shared between tests but the working environment of the
// machine.
class UpdaterEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::umask(022);  // modes are sealed: the test apps are made with the usual ones
    char pattern[] = "/tmp/nuv-updater-e2e-XXXXXX";
    // The bundle, its scratch folders and the settings all live below this folder, so removing it
    // cleans up after a test.
    root_ = ::mkdtemp(pattern);
    apps_ = root_ / "Applications";
    app_ = apps_ / "Nuv.app";
    history_ = root_ / "history";
    // The folders for the authority and the reports must exist before they are used below.
    fs::create_directories(root_ / "ca");
    fs::create_directories(history_);
    authority_ = std::make_unique<security::TestAuthority>(root_ / "ca");
    identity_ = authority_->IssueDeveloperId(kTeam);
    MakeApp(app_, "100", identity_);
    // The path lies under the folder that Environment passes as XDG_CONFIG_HOME, so both sides
    // open one store.
    settings_ =
        NuvStore::Settings::open(NuvStore::Store::Rules::testSuite(kWorld), root_ / "config/nuv");
  }

  void TearDown() override {
    // Apps that a failed assertion left running are killed and reaped before their files are
    // removed.
    for (pid_t pid : started_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(root_);
  }

  // A test app of `build`, signed with `identity` unless it is empty.
  void MakeApp(const fs::path& bundle, const std::string& build,
               const security::SigningIdentity& identity, const std::string& identifier = kId) {
    // The build goes into Info.plist and also into a plain text file. InstalledBuild reads the
    // latter, so a test can tell which bundle is in place without trusting the updater's own
    // reading of the property list.
    Testing::WriteInfoPlist(bundle, {{"CFBundleIdentifier", identifier},
                                     {"CFBundleVersion", build},
                                     {"CFBundleShortVersionString", "1." + build},
                                     {"CFBundleExecutable", "Nuv"}});
    fs::create_directories(bundle / "Contents/MacOS");
    // The main program is the fake app, whose first argument picks what it does, such as sleep,
    // stage or relaunch. The real updater is copied beside it, because it works on the bundle it
    // is run from.
    fs::copy_file(NUV_FAKE_APP, bundle / "Contents/MacOS/Nuv",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(NUV_UPDATER, bundle / "Contents/MacOS/NuvUpdater",
                  fs::copy_options::overwrite_existing);
    WriteText(bundle / "Contents/Resources/build.txt", build);
    fs::create_directories(bundle / "Contents/Frameworks/Helper.app/Contents/MacOS");
    // Puts a symbolic link into the bundle, so that signing, zipping and unpacking have to handle
    // one. Creating it throws when the link already exists, so a bundle must be removed before it
    // is made again at the same path.
    fs::create_symlink("../../../MacOS/Nuv",
                       bundle / "Contents/Frameworks/Helper.app/Contents/MacOS/link");
    // Signing comes last, since the seal covers the files written above. The assertion ends only
    // this helper, not the test that called it.
    if (!identity.certificate.empty()) {
      std::string error;
      ASSERT_TRUE(security::SignBundle(bundle, identifier, identity, &error)) << error;
    }
  }

  // Publishes `bundle` zipped as /nuv.zip and a feed for it; returns the feed object.
  nlohmann::json Publish(const fs::path& bundle, int64_t build) {
    // The build announced in the feed is the argument, not the one in the bundle; tests of a
    // mismatch rely on that. The digest is taken from the finished zip, so a caller that serves
    // other bytes must set it again in the returned feed and call SetFeed.
    fs::path zip = root_ / "nuv.zip";
    fs::remove(zip);
    Testing::ZipFolder(zip, bundle);
    server_.SetAnswer("/nuv.zip", {.status = 200, .body = ReadText(zip)});
    // The addresses are plain http, which the updater accepts here because NUV_FEED is set.
    nlohmann::json feed = {{"version", "1." + std::to_string(build)},
                           {"build", build},
                           {"url", server_.Url("/nuv.zip")},
                           {"dmg", server_.Url("/nuv.dmg")},
                           {"sha256", *security::Sha256OfFile(zip, true)}};
    SetFeed(feed);
    return feed;
  }

  // Replaces the feed answer. Changing a feed object has no effect on the server until it is
  // passed in here.
  void SetFeed(const nlohmann::json& feed) {
    server_.SetAnswer("/feed.json", {.status = 200, .body = feed.dump()});
  }

  // A release of build 200, signed by the team, published; no settle gap in the way.
  nlohmann::json PublishNewBuild(const std::string& build = "200") {
    // Clears the folder first, since MakeApp cannot write over an earlier bundle. The installed
    // app stays untouched; the new one is built beside the Applications folder.
    fs::path incoming = root_ / "incoming" / "Nuv.app";
    fs::remove_all(incoming.parent_path());
    MakeApp(incoming, build, identity_);
    SkipSettleGap();
    return Publish(incoming, std::stoll(build));
  }

  // Records build 100, the one SetUp installs, as first seen 48 hours ago. That is longer than the
  // day a new build has to settle, so an update may go ahead at once. The build must match the
  // installed one, or the updater treats it as newly seen and waits.
  void SkipSettleGap() {
    settings_->set("update.installed.build", int64_t{100});
    settings_->set("update.installed", Clock::now() - 48h);
  }

  // This is the child's whole environment; nothing is inherited from the test process. HOME and
  // the XDG folders point below the root, so the programs cannot touch the user's own settings,
  // and NUV_CODE_ANCHORS makes them accept signatures of the test authority.
  std::vector<std::string> Environment() {
    std::vector<std::string> environment = {"NUV_PROBE=" + std::string(kWorld),
                                            "NUV_FEED=" + server_.Url("/feed.json"),
                                            "NUV_CODE_ANCHORS=" + authority_->anchor().string(),
                                            "NUV_HISTORY=" + history_.string(),
                                            "HOME=" + root_.string(),
                                            "XDG_CONFIG_HOME=" + (root_ / "config").string(),
                                            "XDG_DATA_HOME=" + (root_ / "data").string(),
                                            "PATH=/usr/bin:/bin"};
    // Without a display the variable is absent, not empty, which the exact lists of reported
    // variables depend on.
    if (!display_.empty()) environment.push_back("DISPLAY=" + display_);
    return environment;
  }

  pid_t Spawn(const fs::path& program, const std::vector<std::string>& arguments,
              const fs::path& out, const fs::path& err) {
    // The strings must outlive the exec call, because envp below holds pointers into them.
    std::vector<std::string> env = Environment();
    pid_t pid = ::fork();
    // The child sends its output to the two files and becomes the program. If that fails it exits
    // with 127 by _exit, so it never runs the test's own clean-up.
    if (pid == 0) {
      // Both files are emptied at each start. Programs that run at the same time therefore need
      // their own pair, which is why the tests with a helper do not use the files of Run.
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      // The argument list starts with the program's own path and ends with a null pointer, as
      // execve requires.
      std::vector<char*> argv = {const_cast<char*>(program.c_str())};
      for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (std::string& v : env) envp.push_back(v.data());
      envp.push_back(nullptr);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    return pid;
  }

  // Polls instead of blocking, so that a program which hangs is killed after 60 seconds and fails
  // its test instead of stopping the whole run.
  Outcome Wait(pid_t pid, const fs::path& out, const fs::path& err) {
    Outcome outcome;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child runs; another value means it has been reaped,
    // or the call failed.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The output is read after the program has ended, so what it wrote is complete.
    outcome.out = ReadText(out);
    outcome.err = ReadText(err);
    return outcome;
  }

  // Runs a program to its end. Each run overwrites the output files of the one before.
  Outcome Run(const fs::path& program, const std::vector<std::string>& arguments = {}) {
    fs::path out = root_ / "out.txt", err = root_ / "err.txt";
    return Wait(Spawn(program, arguments, out, err), out, err);
  }
  Outcome RunUpdater(const std::vector<std::string>& arguments = {}) {
    return Run(app_ / "Contents/MacOS/NuvUpdater", arguments);
  }
  Outcome RunApp(const std::vector<std::string>& arguments) {
    return Run(app_ / "Contents/MacOS/Nuv", arguments);
  }
  // Starts an app that keeps running. The caller ends it with Stop, or TearDown does.
  pid_t StartApp(const fs::path& bundle, const std::vector<std::string>& arguments) {
    pid_t pid = Spawn(bundle / "Contents/MacOS/Nuv", arguments, root_ / "app-out.txt",
                      root_ / "app-err.txt");
    // The pid is recorded before the wait below, so the app is killed at teardown even if it never
    // becomes recognisable.
    started_.push_back(pid);
    // The updater knows a running app by the executable it runs: wait until the child
    // runs the app's, however long a busy machine takes to start it.
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(10ms)) {
      // Right after the fork the child still runs the test binary, and an updater started then
      // would not see the app as running. Having a bundle URL shows that the exec has happened.
      auto running = Workspace::runningApplicationWithProcessIdentifier(pid);
      if (running && running->bundleURL) break;
    }
    return pid;
  }

  // Ends an app started by StartApp and forgets it, so that teardown never signals a
  // process id that may have been reused.
  void Stop(pid_t pid, int signal = SIGTERM) {
    ::kill(pid, signal);
    ::waitpid(pid, nullptr, 0);
    started_.erase(std::remove(started_.begin(), started_.end(), pid), started_.end());
  }

  // What the reopened app reported: its build and its environment's keys.
  std::string WaitForReport() {
    std::string report;
    // Waits up to about 4 seconds, 200 tries of 20 milliseconds, and returns an empty string after
    // that. The loop keeps the last file it reads, so the history folder should hold a single
    // report.
    for (int i = 0; i < 200 && report.empty(); ++i) {
      for (const auto& entry : fs::directory_iterator(history_)) report = ReadText(entry.path());
      if (report.empty()) std::this_thread::sleep_for(20ms);
    }
    return report;
  }

  std::string InstalledBuild() { return ReadText(app_ / "Contents/Resources/build.txt"); }
  // Checks the signature of the installed bundle, which fails when a file was changed, is missing
  // or was left half copied. It says nothing about which build is there, so the tests pair it with
  // InstalledBuild.
  bool InstalledAppIsWhole() {
    auto requirement = security::Requirement::Compile(
        std::string("anchor apple generic and identifier \"") + kId + "\"");
    return security::StaticCode::Open(app_)->Check(*requirement, {authority_->anchor()}) ==
           security::Validity::kValid;
  }
  // Looks for the temporary folders of a check by their prefix. The folder of a staged update,
  // .Nuv.app.update, has another name and does not count.
  bool ScratchLeft() {
    for (const auto& entry : fs::directory_iterator(apps_)) {
      if (entry.path().filename().string().rfind(".nuv-update-", 0) == 0) return true;
    }
    return false;
  }
  // Counts how often the archive itself was asked for. Zero shows that a decision was taken from
  // the feed alone, before any download.
  int ArchiveRequests() {
    int count = 0;
    for (const std::string& target : server_.Requests()) count += target.rfind("/nuv.zip", 0) == 0;
    return count;
  }
  // Returns the event names in the order they were written, or an empty list when no journal file
  // exists.
  std::vector<std::string> JournalEvents() {
    std::vector<std::string> events;
    std::ifstream in(root_ / "data" / "Nuv (e2e)" / "launches.jsonl");
    std::string line;
    while (std::getline(in, line)) events.push_back(nlohmann::json::parse(line)["event"]);
    return events;
  }

  fs::path root_, apps_, app_, history_;
  std::string display_;  // the X display the programs are shown on, if any
  std::unique_ptr<security::TestAuthority> authority_;
  security::SigningIdentity identity_;
  std::shared_ptr<NuvStore::Settings> settings_;
  base::testing::LoopbackServer server_;
  // Apps from StartApp that have not been stopped yet. Stop removes its pid, so TearDown signals
  // none that was already reaped.
  std::vector<pid_t> started_;
};

// The plain successful path: check, download, verification, swap and clean-up, followed by two
// more runs that test when a check is due.
TEST_F(UpdaterEndToEndTest, ScheduledCheckInstallsInPlace) {
  PublishNewBuild();
  Outcome outcome = RunUpdater();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(InstalledBuild(), "200") << outcome.err;
  EXPECT_TRUE(InstalledAppIsWhole());
  EXPECT_FALSE(fs::exists(apps_ / "Nuv.app.old"));  // swept once the install succeeded
  EXPECT_FALSE(ScratchLeft());
  // The updater records the new build itself, so the next run knows when it was first seen.
  EXPECT_EQ(settings_->integer("update.installed.build"), 200);
  EXPECT_TRUE(settings_->date("update.checked"));
  EXPECT_FALSE(settings_->string("update.failed"));
  EXPECT_EQ(JournalEvents(), (std::vector<std::string>{"updater.entry", "updater.exit"}));
  // The first request is the feed check, sent while build 100 was still installed.
  std::string check = server_.Requests().front();
  EXPECT_NE(check.find("b=100&os="), std::string::npos) << check;

  // The next check of the same day is not due; once due it carries again=1.
  EXPECT_EQ(RunUpdater().status, 0);
  // The two requests are the feed and the archive of the first run. The count shows that the
  // second run sent none.
  EXPECT_EQ(server_.Requests().size(), 2u);
  // Two hours is more than the check interval of 3600 seconds, so the next run is due.
  settings_->set("update.checked", Clock::now() - 2h);
  EXPECT_EQ(RunUpdater().status, 0);
  // The updater that runs now comes from the new bundle and reports build 200.
  EXPECT_NE(server_.Requests().back().find("b=200&os="), std::string::npos);
  EXPECT_NE(server_.Requests().back().find("again=1"), std::string::npos);
}

// Each case spoils one thing about a good release and names the reason that must be kept. After
// every one the installed build 100 must be whole and the scratch folder gone.
TEST_F(UpdaterEndToEndTest, EachRefusalIsKeptAndLeavesTheAppAlone) {
  struct Case {
    const char* reason;
    std::function<void()> arrange;
  };
  // Built apart from the incoming folder, which PublishNewBuild clears and fills on its own.
  auto candidate = root_ / "candidate" / "Nuv.app";
  // Makes a bundle with the given build, signature and identifier but announces build 200 whatever
  // the bundle says. This is what lets a case make the two disagree.
  auto publish = [&](const std::string& build, const security::SigningIdentity& identity,
                     const std::string& id) {
    fs::remove_all(candidate.parent_path());
    MakeApp(candidate, build, identity, id);
    return Publish(candidate, 200);
  };
  // Publishes the signed build 200 from entries made of it, changed by `change`.
  auto publish_changed = [&](const std::function<void(std::vector<Testing::ZipEntry>&)>& change,
                             bool compress = false) {
    // The digest is computed again from the changed archive. Without that, every case using this
    // would stop at the hash and never reach the check it is meant for.
    auto feed = PublishNewBuild();
    std::vector<Testing::ZipEntry> entries = Testing::EntriesOf(root_ / "incoming" / "Nuv.app");
    change(entries);
    fs::path zip = root_ / "changed.zip";
    Testing::WriteZip(zip, entries, compress);
    server_.SetAnswer("/nuv.zip", {.status = 200, .body = ReadText(zip)});
    feed["sha256"] = *security::Sha256OfFile(zip, true);
    SetFeed(feed);
    return feed;
  };
  // Returns a change that sets the mode of the one entry whose path matches exactly; folder paths
  // end in a slash. It copies path and mode, as the lambda is used after this function has
  // returned.
  auto with_mode = [&](const std::string& path, int mode) {
    return [=](std::vector<Testing::ZipEntry>& entries) {
      for (Testing::ZipEntry& entry : entries) {
        if (entry.path == path) entry.mode = mode;
      }
    };
  };
  std::vector<Case> cases = {
      {"hash",
       [&] {
         auto feed = PublishNewBuild();
         // A digest of the right length that does not match the archive.
         feed["sha256"] = std::string(64, '0');
         SetFeed(feed);
       }},
      // A signed build whose archive carries unsafe modes is never unpacked.
      {"archive", [&] { publish_changed(with_mode("Nuv.app/Contents/MacOS/Nuv", 0777)); }},
      {"archive", [&] { publish_changed(with_mode("Nuv.app/Contents/MacOS/NuvUpdater", 04755)); }},
      {"archive",
       [&] { publish_changed(with_mode("Nuv.app/Contents/Resources/build.txt", 0666)); }},
      {"archive", [&] { publish_changed(with_mode("Nuv.app/Contents/", 0777)); }},
      {"archive", [&] { publish_changed(with_mode("Nuv.app/Contents/Resources/", 03777)); }},
      // A safe mode changed after signing breaks the seal.
      {"unsigned",
       [&] { publish_changed(with_mode("Nuv.app/Contents/Resources/build.txt", 0600)); }},
      {"unsigned", [&] { publish_changed(with_mode("Nuv.app/Contents/MacOS/", 0700)); }},
      // Bounds: an archive longer than announced, an endless one, one that unpacks far
      // past its size.
      {"hash",
       [&] {
         auto feed = PublishNewBuild();
         // The size is one byte less than the real archive while the digest still matches, so the
         // announced size alone refuses it.
         feed["size"] = ReadText(root_ / "nuv.zip").size() - 1;
         SetFeed(feed);
       }},
      {"hash",
       [&] {
         auto feed = PublishNewBuild();
         // A body of 4096 bytes passes the announced 100000 with its 25th repeat, at 102400, so
         // the download can stop there although the server goes on.
         feed["size"] = 100000;
         server_.SetAnswer("/nuv.zip",
                           {.status = 200, .body = std::string(4096, 'x'), .endless = true});
         SetFeed(feed);
       }},
      {"archive",
       [&] {
         publish_changed(
             [](std::vector<Testing::ZipEntry>& entries) {
               // 64 MiB of zeros compress to very little. The digest and the download size are in
               // order, so the limit on the unpacked size has to catch it.
               entries = {{"Nuv.app/Contents/Resources/zeros", Testing::ZipEntry::Kind::kFile,
                           std::string(64 << 20, '\0')}};
             },
             /*compress=*/true);
       }},
      {"hash",
       [&] {
         auto feed = PublishNewBuild();
         // A feed without a digest is still a release to parse, but its archive is not installed,
         // and the reason is the same as for a wrong digest.
         feed.erase("sha256");
         SetFeed(feed);
       }},
      // Folders that the owner cannot write to or list, around a large unsealed file:
      // refused, and the scratch folder still goes.
      {"unsigned",
       [&] {
         publish_changed([](std::vector<Testing::ZipEntry>& entries) {
           // Mode 0500 lets the owner list the folder but not remove what is in it. The clean-up
           // has to change the mode before it can delete the large file.
           entries.push_back(
               {"Nuv.app/Contents/Locked/", Testing::ZipEntry::Kind::kFolder, "", 0500});
           entries.push_back({"Nuv.app/Contents/Locked/big", Testing::ZipEntry::Kind::kFile,
                              std::string(8 << 20, 'b')});
         });
       }},
      {"unsigned",
       [&] {
         publish_changed([](std::vector<Testing::ZipEntry>& entries) {
           // Mode 0 twice, one folder within the other: the clean-up must open the outer folder
           // before it can even see the inner one.
           entries.push_back({"Nuv.app/Contents/Closed/", Testing::ZipEntry::Kind::kFolder, "", 0});
           entries.push_back(
               {"Nuv.app/Contents/Closed/Inner/", Testing::ZipEntry::Kind::kFolder, "", 0});
           entries.push_back({"Nuv.app/Contents/Closed/Inner/big", Testing::ZipEntry::Kind::kFile,
                              std::string(8 << 20, 'b')});
         });
       }},
      // An entry thousands of folders deep, in a few kilobytes of archive.
      {"archive",
       [&] {
         publish_changed([](std::vector<Testing::ZipEntry>& entries) {
           std::string path = "Nuv.app/Contents/Resources";
           // 6000 times "/d" adds 12000 characters, far more than the 4096 that Linux takes in one
           // path.
           for (int i = 0; i < 6000; ++i) path += "/d";
           entries.push_back({path + "/f", Testing::ZipEntry::Kind::kFile, "x"});
         });
       }},
      // A comment too long for the unpacker to find the archive's directory behind.
      {"archive",
       [&] {
         auto feed = PublishNewBuild();
         // The comment changes the file itself, so the digest is computed again and the archive is
         // refused for its structure, not for its hash.
         Testing::AddZipComment(root_ / "nuv.zip", 20000);
         server_.SetAnswer("/nuv.zip", {.status = 200, .body = ReadText(root_ / "nuv.zip")});
         feed["sha256"] = *security::Sha256OfFile(root_ / "nuv.zip", true);
         SetFeed(feed);
       }},
      {"archive",
       [&] {
         auto feed = PublishNewBuild();
         server_.SetAnswer("/nuv.zip", {.status = 200, .body = "not a zip"});
         // The digest matches the text, so the download passes and the unpacker is what refuses
         // it.
         feed["sha256"] = security::Sha256Hex("not a zip");
         SetFeed(feed);
       }},
      {"archive",
       [&] {
         // The only app sits inside a folder of the archive.
         PublishNewBuild();
         fs::path nested = root_ / "nested";
         fs::create_directories(nested / "inner");
         fs::rename(root_ / "incoming" / "Nuv.app", nested / "inner" / "Nuv.app");
         // Publishes again, with the digest of the new zip, so no further change to the feed is
         // needed.
         Publish(nested / "inner", 200);
       }},
      {"archive",
       [&] {
         PublishNewBuild();
         // The entry's name climbs out of the bundle with two parent steps. The loop below also
         // checks that no file named escape appeared in the root.
         Testing::WriteZip(root_ / "evil.zip",
                           {{"Nuv.app/../../escape", Testing::ZipEntry::Kind::kFile, "x"}});
         nlohmann::json feed = Publish(root_ / "incoming" / "Nuv.app", 200);
         server_.SetAnswer("/nuv.zip", {.status = 200, .body = ReadText(root_ / "evil.zip")});
         feed["sha256"] = *security::Sha256OfFile(root_ / "evil.zip", true);
         SetFeed(feed);
       }},
      {"archive",
       [&] {
         // The only app at the top is a link to the real app in a folder of the archive.
         auto feed = PublishNewBuild();
         fs::path real = root_ / "incoming";
         // The link comes first and is the one app at the top level. It must be refused although
         // the app it leads to is complete and signed.
         std::vector<Testing::ZipEntry> entries = {
             {"Nuv.app", Testing::ZipEntry::Kind::kLink, "real/Nuv.app"}};
         for (auto it = fs::recursive_directory_iterator(real);
              it != fs::recursive_directory_iterator(); ++it) {
           std::string name = "real/" + it->path().lexically_relative(real).generic_string();
           // The status is taken without following links, so the bundle's own link is stored as a
           // link and not as a copy of its target.
           fs::file_status status = it->symlink_status();
           if (fs::is_symlink(status)) {
             entries.push_back(
                 {name, Testing::ZipEntry::Kind::kLink, fs::read_symlink(it->path()).string()});
           } else if (fs::is_directory(status)) {
             entries.push_back({name + "/", Testing::ZipEntry::Kind::kFolder, ""});
           } else {
             // The permissions are carried over because the seal covers them; a default mode could
             // break the signature for a reason this case is not about.
             entries.push_back({name, Testing::ZipEntry::Kind::kFile, ReadText(it->path()),
                                static_cast<int>(status.permissions() & fs::perms::all)});
           }
         }
         fs::path zip = root_ / "linked.zip";
         Testing::WriteZip(zip, entries);
         server_.SetAnswer("/nuv.zip", {.status = 200, .body = ReadText(zip)});
         feed["sha256"] = *security::Sha256OfFile(zip, true);
         SetFeed(feed);
       }},
      {"plist",
       [&] {
         SkipSettleGap();
         // The bundle states 2.0.0 where the feed announced build 200.
         publish("2.0.0", identity_, kId);
       }},
      {"wrongApp",
       [&] {
         SkipSettleGap();
         // The signature is in order and from the right team; the identifier alone belongs to
         // another app.
         publish("200", identity_, "org.other.app");
       }},
      {"unsigned",
       [&] {
         SkipSettleGap();
         // An empty identity makes MakeApp skip the signing.
         publish("200", {}, kId);
       }},
      {"unsigned",
       [&] {
         SkipSettleGap();
         // The team is right, but a development certificate is not accepted for a release.
         publish("200", authority_->IssueDevelopment(kTeam), kId);
       }},
      {"unsigned",
       [&] {
         SkipSettleGap();
         // A proper release certificate of another team gives "unsigned", not "wrongTeam". The
         // next case, where kTeam is passed as well, gets past that check and is stopped by the
         // comparison of teams.
         publish("200", authority_->IssueDeveloperId("TEAM2"), kId);
       }},
      {"wrongTeam",
       [&] {
         SkipSettleGap();
         publish("200", authority_->IssueDeveloperId("TEAM2", {kTeam}), kId);
       }},
      {"move",
       [&] {
         PublishNewBuild();
         // The place where the swap keeps the old bundle is taken by another app. The updater must
         // not replace that one, so it gives up before the swap.
         MakeApp(apps_ / "Nuv.app.old", "1", identity_, "org.other.app");
       }},
      {"download",
       [&] {
         PublishNewBuild();
         // A server that answers without the file gives "download"; one that cannot be reached, as
         // in the next case, gives "network".
         server_.SetAnswer("/nuv.zip", {.status = 404});
       }},
      {"network",
       [&] {
         auto feed = PublishNewBuild();
         // Port 1 on this machine is expected to have no listener, so the connection fails at
         // once.
         feed["url"] = "http://127.0.0.1:1/nuv.zip";
         SetFeed(feed);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // The state of the previous case is cleared. The old reason would otherwise pass for the new
    // one, the last check would keep the next from being due, and the foreign bundle of the "move"
    // case would block later swaps.
    settings_->remove("update.failed");
    settings_->remove("update.checked");
    fs::remove_all(apps_ / "Nuv.app.old");
    c.arrange();
    Outcome outcome = RunUpdater();
    // A refused update is a handled outcome, so the scheduled run still exits with 0. The reason
    // is found in the settings alone.
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(settings_->string("update.failed"), c.reason) << outcome.err;
    EXPECT_EQ(InstalledBuild(), "100");
    EXPECT_TRUE(InstalledAppIsWhole());
    EXPECT_FALSE(ScratchLeft());
    EXPECT_FALSE(fs::exists(root_ / "escape"));
    EXPECT_FALSE(settings_->date("update.sooner"));  // not critical: no early retry
  }
}

TEST_F(UpdaterEndToEndTest, EndlessFeedIsReadNoFurtherThanItsCap) {
  PublishNewBuild();
  server_.SetAnswer("/feed.json",
                    {.status = 200, .body = std::string(64 << 10, ' '), .endless = true});
  Outcome outcome = RunUpdater();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // A feed that cannot be read offers no release, so nothing is downloaded and no failure is kept.
  EXPECT_EQ(ArchiveRequests(), 0);
  EXPECT_FALSE(settings_->string("update.failed"));
  EXPECT_EQ(InstalledBuild(), "100");
}

TEST_F(UpdaterEndToEndTest, RedirectBodiesAreNotReadOnTheWayToTheFeedOrTheArchive) {
  // Both redirects announce a terabyte, keep the connection open and stream zeros.
  auto feed = PublishNewBuild();
  // States the exact size of the real archive, so the redirect's terabyte is far above it and
  // would fail the download if it were counted.
  feed["size"] = ReadText(root_ / "nuv.zip").size();
  feed["url"] = server_.Url("/archive-redirect");
  server_.SetAnswer("/real-feed.json", {.status = 200, .body = feed.dump()});
  for (auto [from, to] :
       {std::pair{"/feed.json", "/real-feed.json"}, std::pair{"/archive-redirect", "/nuv.zip"}}) {
    // A status of 302 with a body that never ends: waiting for its end would outlast the run.
    base::testing::LoopbackServer::Answer redirect{
        .status = 302, .body = std::string(1 << 16, '\0'), .endless = true};
    redirect.headers = std::string("Location: ") + to + "\r\n";
    redirect.announced_length = uint64_t{1} << 40;
    redirect.keep_alive = true;
    server_.SetAnswer(from, redirect);
  }
  Outcome outcome = RunUpdater();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(InstalledBuild(), "200") << outcome.err;
  EXPECT_FALSE(settings_->string("update.failed"));
  // No more than the socket buffers took before the updater hung up.
  EXPECT_LT(server_.SentBytes("/feed.json"), uint64_t{64} << 20);
  EXPECT_LT(server_.SentBytes("/archive-redirect"), uint64_t{64} << 20);
}

TEST_F(UpdaterEndToEndTest, ArchiveWithoutFolderEntriesInstallsUnderAnyUmask) {
  // The folders the unpacker makes itself get the mode they were sealed with.
  auto feed = PublishNewBuild();
  std::vector<Testing::ZipEntry> entries;
  for (Testing::ZipEntry& entry : Testing::EntriesOf(root_ / "incoming" / "Nuv.app")) {
    // Keeps files and links and drops the folders, so the unpacker has to create each folder from
    // the paths of its contents.
    if (entry.kind != Testing::ZipEntry::Kind::kFolder) entries.push_back(entry);
  }
  Testing::WriteZip(root_ / "files-only.zip", entries);
  server_.SetAnswer("/nuv.zip", {.status = 200, .body = ReadText(root_ / "files-only.zip")});
  feed["sha256"] = *security::Sha256OfFile(root_ / "files-only.zip", true);
  SetFeed(feed);
  // The updater inherits this umask, under which new folders would get mode 0700. The seal was
  // made with 0755, so the unpacker must set the modes itself. The mask is changed after the
  // bundles are made and put back right after the run.
  mode_t before = ::umask(077);
  Outcome outcome = RunUpdater();
  ::umask(before);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_FALSE(settings_->string("update.failed")) << outcome.err;
  EXPECT_EQ(InstalledBuild(), "200");
  EXPECT_TRUE(InstalledAppIsWhole());
}

TEST_F(UpdaterEndToEndTest, ScratchLeftByAnEarlierRunIsSweptAtTheStartOfACheck) {
  // A run that ended before its clean-up (a crash, a power cut) left its scratch
  // folder, with a folder closed to its owner in it.
  fs::path stale = apps_ / ".nuv-update-Xy12Z9";
  // The name has the prefix that ScratchLeft looks for. The closed folder must be filled before
  // its mode is set to 0.
  WriteText(stale / "unpacked/Nuv.app/Contents/Closed/big", std::string(1 << 20, 'b'));
  ::chmod((stale / "unpacked/Nuv.app/Contents/Closed").c_str(), 0);
  settings_->set("update.checked", Clock::now());  // no check is due: only the sweeps run
  EXPECT_EQ(RunUpdater().status, 0);
  EXPECT_FALSE(ScratchLeft());
  // No request shows that the sweep does not depend on a check being due.
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(InstalledBuild(), "100");
}

TEST_F(UpdaterEndToEndTest, FailureOfACriticalReleaseIsRetriedAndReported) {
  auto feed = PublishNewBuild();
  feed["sha256"] = std::string(64, 'a');
  feed["critical"] = true;
  SetFeed(feed);
  EXPECT_EQ(RunUpdater().status, 0);
  EXPECT_EQ(settings_->string("update.failed"), "hash");
  auto checked = settings_->date("update.checked");
  auto sooner = settings_->date("update.sooner");
  ASSERT_TRUE(checked && sooner);
  // The retry is set one hour, 3600 seconds, after the check. The tolerance of 5 seconds covers
  // the time between the two writes.
  EXPECT_NEAR(std::chrono::duration<double>(*sooner - *checked).count(), 3600, 5);

  // The next check carries the reason and forgets it once the server heard it.
  settings_->set("update.sooner", Clock::now() - 1s);
  // Even a 404 counts as an answer, so the server has heard the reason and it can be forgotten.
  server_.SetAnswer("/feed.json", {.status = 404});
  EXPECT_EQ(RunUpdater().status, 0);
  EXPECT_NE(server_.Requests().back().find("fail=hash"), std::string::npos);
  EXPECT_FALSE(settings_->string("update.failed"));
}

TEST_F(UpdaterEndToEndTest, NothingHappensForADevelopmentBuildOrAnOlderRelease) {
  // An installed app without a signing team refuses before downloading anything.
  fs::remove_all(app_ / "Contents/_CodeSignature");
  PublishNewBuild();
  EXPECT_EQ(RunUpdater().status, 0);
  // Without a team of its own, the installed app has nothing to compare a new signature with.
  EXPECT_EQ(settings_->string("update.failed"), "unsignedHere");
  EXPECT_EQ(ArchiveRequests(), 0);

  // A replayed older or equal release is never downloaded.
  for (int64_t build : {90, 100}) {
    settings_->remove("update.checked");
    settings_->remove("update.failed");
    fs::path old = root_ / ("old" + std::to_string(build)) / "Nuv.app";
    MakeApp(old, std::to_string(build), identity_);
    Publish(old, build);
    EXPECT_EQ(RunUpdater().status, 0);
    EXPECT_EQ(ArchiveRequests(), 0);
    EXPECT_FALSE(settings_->string("update.failed"));
  }
}

TEST_F(UpdaterEndToEndTest, AppInAFolderThatCannotBeWrittenIsNotUpdated) {
  // A process such as one run by root ignores folder modes, and then the refusal cannot be
  // provoked.
  if (NuvStore::Testing::bypassesFilePermissions())
    GTEST_SKIP() << "every folder is writable for this process";
  PublishNewBuild();
  fs::permissions(apps_, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(RunUpdater().status, 0);
  // The folder is made writable again before the assertions, so that teardown can remove it even
  // when one fails.
  fs::permissions(apps_, fs::perms::owner_all);
  EXPECT_EQ(settings_->string("update.failed"), "readOnly");
  EXPECT_EQ(ArchiveRequests(), 0);
  EXPECT_EQ(InstalledBuild(), "100");
}

// Two reasons to put an update off. Both are taken from the feed and the settings before any
// download, and both write the time of the next try into update.sooner.
TEST_F(UpdaterEndToEndTest, RolloutAndSettleWaitsSetTheNextCheck) {
  // Rollout: published an hour ago over 48 hours; this installation's place is 0.5.
  auto feed = PublishNewBuild();
  Clock::time_point published =
      std::chrono::time_point_cast<std::chrono::seconds>(Clock::now() - 1h);
  time_t seconds = Clock::to_time_t(published);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&seconds));
  feed["published"] = text;
  feed["rolloutHours"] = 48;
  SetFeed(feed);
  // The place in the rollout decides the turn: 0.5 of 48 hours is 24 hours after publication. With
  // one hour gone, 23 remain and nothing is downloaded.
  settings_->set("update.dice", 0.5);
  EXPECT_EQ(RunUpdater().status, 0);
  EXPECT_EQ(settings_->date("update.sooner"), published + 24h);
  EXPECT_EQ(ArchiveRequests(), 0);
  EXPECT_EQ(InstalledBuild(), "100");

  // Settle: build 100 was never seen before, so it settles for a day from now.
  settings_->remove("update.installed.build");
  settings_->remove("update.checked");
  feed.erase("published");
  SetFeed(feed);
  EXPECT_EQ(RunUpdater().status, 0);
  auto settled = settings_->date("update.settled");
  ASSERT_TRUE(settled);
  EXPECT_EQ(settings_->integer("update.settled.build"), 100);
  // Dates are stored as floating-point seconds, so a day after the stored settle time
  // may differ from the stored check time in the last microsecond.
  auto sooner = settings_->date("update.sooner");
  ASSERT_TRUE(sooner);
  EXPECT_LE(std::chrono::abs(*sooner - (*settled + 24h)), 1ms);
  EXPECT_EQ(ArchiveRequests(), 0);
}

// A running copy of the app stops a scheduled check before it sends anything or changes a setting.
// What counts is where the app runs from, not its identifier alone.
TEST_F(UpdaterEndToEndTest, RunningAppStopsTheScheduledCheck) {
  PublishNewBuild();
  pid_t app = StartApp(app_, {"sleep"});
  // Comparing the whole dictionary shows that not even the check time was written, so the check
  // stays due for the next run.
  auto before = settings_->dictionary();
  EXPECT_EQ(RunUpdater().status, 0);
  EXPECT_EQ(settings_->dictionary(), before);
  EXPECT_EQ(InstalledBuild(), "100");
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(JournalEvents(), (std::vector<std::string>{"updater.entry", "updater.exit"}));
  Stop(app, SIGKILL);

  // An app still running from the old bundle beside it counts too.
  MakeApp(apps_ / "Nuv.app.old", "90", identity_);
  pid_t old_app = StartApp(apps_ / "Nuv.app.old", {"sleep"});
  EXPECT_EQ(RunUpdater().status, 0);
  EXPECT_TRUE(server_.Requests().empty());
  Stop(old_app, SIGKILL);

  // A copy of the app elsewhere does not: the check goes on and installs.
  fs::path elsewhere = root_ / "Elsewhere" / "Nuv.app";
  MakeApp(elsewhere, "100", identity_);
  // The Nuv.app.old made above is still there but belongs to this app, so, unlike in the "move"
  // case, it does not stop the swap.
  pid_t copy = StartApp(elsewhere, {"sleep"});
  EXPECT_EQ(RunUpdater().status, 0);
  EXPECT_EQ(InstalledBuild(), "200");
  Stop(copy, SIGKILL);
}

// The app prepares the update while it runs, and a helper installs it after the app has quit. The
// staged bundle must survive in between without changing the installed one.
TEST_F(UpdaterEndToEndTest, StagedUpdateCompletesAtRelaunch) {
  PublishNewBuild();
  // The fake app itself downloads and stages the update. It ends before the relaunch begins, so a
  // second instance is started below for the helper to wait for.
  Outcome staged = RunApp({"stage"});
  ASSERT_EQ(staged.status, 0) << staged.out << staged.err;
  EXPECT_TRUE(fs::exists(apps_ / ".Nuv.app.update/incoming.app"));
  EXPECT_EQ(InstalledBuild(), "100");
  EXPECT_FALSE(ScratchLeft());

  pid_t app = StartApp(app_, {"sleep"});
  fs::path out = root_ / "helper-out.txt", err = root_ / "helper-err.txt";
  // The helper is given the pid to wait for and the build it should install. It is spawned, not
  // run, because it must still be waiting while the test checks and stops the app.
  pid_t helper = Spawn(app_ / "Contents/MacOS/NuvUpdater",
                       {"--install-after", std::to_string(app), "200", "--reopen"}, out, err);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(InstalledBuild(), "100");  // still waiting for the app
  // Stop also reaps the app, so the helper does not find an ended process still listed.
  Stop(app);
  Outcome outcome = Wait(helper, out, err);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(InstalledBuild(), "200");
  EXPECT_TRUE(InstalledAppIsWhole());
  // Once installed, the staging folder and the old bundle are both removed.
  EXPECT_FALSE(fs::exists(apps_ / ".Nuv.app.update"));
  EXPECT_FALSE(fs::exists(apps_ / "Nuv.app.old"));
  EXPECT_EQ(settings_->integer("update.installed.build"), 200);

  // The reopened app is the new build and got, over the login variables, only the
  // passed variables that were set (NUV_TEST_KEYCHAIN was not).
  std::string report = WaitForReport();
  // The exact list shows what is left out as well: XDG_CONFIG_HOME and NUV_CODE_ANCHORS were set
  // for the helper but do not reach the reopened app.
  EXPECT_EQ(report, "200 HOME LOGNAME NUV_FEED NUV_HISTORY NUV_PROBE PATH SHELL USER\n");
  auto events = JournalEvents();
  for (const char* event : {"relaunch.helper.entry", "relaunch.open", "relaunch.opened"}) {
    EXPECT_NE(std::find(events.begin(), events.end(), event), events.end()) << event;
  }
}

TEST_F(UpdaterEndToEndTest, RelaunchWaitsForEveryProcessOfTheAppThenReopens) {
  // A helper app inside the bundle outlives the app itself.
  fs::path helper_app = app_ / "Contents/Frameworks/Helper.app";
  // The bundle so far holds just a link in this place. It needs a property list and a program of
  // its own to be recognised as an app. This changes the signed bundle, but a relaunch installs
  // nothing and still opens it.
  Testing::WriteInfoPlist(helper_app, {{"CFBundleIdentifier", std::string(kId) + ".helper"},
                                       {"CFBundleExecutable", "Nuv"}});
  fs::copy_file(NUV_FAKE_APP, helper_app / "Contents/MacOS/Nuv",
                fs::copy_options::overwrite_existing);
  pid_t app = StartApp(app_, {"sleep"});
  pid_t helper = StartApp(helper_app, {"sleep"});
  fs::path out = root_ / "helper-out.txt", err = root_ / "helper-err.txt";
  // The helper is told the main app's pid alone and has to find the other process by itself.
  pid_t relauncher = Spawn(app_ / "Contents/MacOS/NuvUpdater",
                           {"--relaunch-after", std::to_string(app)}, out, err);
  std::this_thread::sleep_for(200ms);
  Stop(app);
  std::this_thread::sleep_for(300ms);
  // Main app gone, helper app alive: an opened app would have left a report in this folder.
  EXPECT_TRUE(fs::is_empty(history_));  // the helper app still runs: nothing opened yet
  Stop(helper);
  Outcome outcome = Wait(relauncher, out, err);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  std::string report = WaitForReport();
  EXPECT_EQ(report, "100 HOME LOGNAME NUV_FEED NUV_HISTORY NUV_PROBE PATH SHELL USER\n");
}

// A staged update is checked again at install time, since the installed app may have changed after
// the staging. Unlike a scheduled check, this mode reports a refusal with exit status 1.
TEST_F(UpdaterEndToEndTest, StagedUpdateRefusalsAreKept) {
  PublishNewBuild();
  ASSERT_EQ(RunApp({"stage"}).status, 0);
  // The installed app became build 300 meanwhile: the staged 200 is not newer.
  fs::remove_all(app_);
  MakeApp(app_, "300", identity_);
  // The pid is meant to belong to no process, as if the app had already quit, so the helper goes
  // straight on to the install.
  Outcome outcome = RunUpdater({"--install-after", "999999", "200", "--reopen"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(settings_->string("update.failed"), "notNewer");
  EXPECT_NE(outcome.err.find("prepared update failed"), std::string::npos) << outcome.err;
  EXPECT_EQ(InstalledBuild(), "300");
  EXPECT_TRUE(fs::exists(apps_ / ".Nuv.app.update/incoming.app"));  // kept for a later try
  // The app in place is reopened all the same.
  std::string report = WaitForReport();
  EXPECT_EQ(report.substr(0, 4), "300 ");
  // No staged update of the asked build.
  Outcome missing = RunUpdater({"--install-after", "999999", "250"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(settings_->string("update.failed"), "plist");
}

// In this mode the fake app changes the bundle after it was verified. The swap has to check again
// and refuse, leaving neither an old bundle nor a scratch folder behind.
TEST_F(UpdaterEndToEndTest, AppChangedBetweenVerificationAndSwapIsNotInstalled) {
  PublishNewBuild();
  Outcome outcome = RunApp({"install-tampered"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "unsigned\n") << outcome.err;
  EXPECT_EQ(InstalledBuild(), "100");
  EXPECT_TRUE(InstalledAppIsWhole());
  EXPECT_FALSE(fs::exists(apps_ / "Nuv.app.old"));
  EXPECT_FALSE(ScratchLeft());
}

// Kills a swap at varying moments and demands that the installed app is then one complete build,
// old or new, never a mixture or a gap.
TEST_F(UpdaterEndToEndTest, CrashDuringSwapLeavesOneWholeBuild) {
  // The new bundle lies in the same folder as the app, so it can be moved into place by renaming,
  // without copying between file systems.
  fs::path incoming = root_ / "Applications" / "incoming.app";
  // The fixed seed gives the same series of delays in each run, although the point the child
  // reaches still varies with the machine.
  std::mt19937 random(7);
  for (int round = 0; round < 25; ++round) {
    // A killed swap may have left either bundle behind; both are cleared so that each round starts
    // alike.
    fs::remove_all(incoming);
    fs::remove_all(apps_ / "Nuv.app.old");
    MakeApp(incoming, std::to_string(200 + round), identity_);
    // Read anew each round, since an earlier swap may have succeeded. In round 3 the new build is
    // 203 and the old one can be 100 or any of 200 to 202.
    std::string before = InstalledBuild();
    pid_t child = ::fork();
    if (child == 0) {
      try {
        // The child calls the swap directly, without the updater's checks or downloads, so the
        // kill falls on the swap. It leaves by _exit, so the fixture is not torn down twice.
        Swap::swapInPlace(incoming, app_, kId, {});
      } catch (...) {
      }
      ::_exit(0);
    }
    // Waits between 0 and 2999 microseconds, so some kills come before the swap, some during it
    // and some after.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::string after = InstalledBuild();
    EXPECT_TRUE(after == before || after == std::to_string(200 + round)) << after;
    EXPECT_TRUE(InstalledAppIsWhole()) << "round " << round;
  }
}

// Arguments that ask for no check must not start one by accident. An unknown one is an error with
// status 2, not a reason to fall back to the scheduled check.
TEST_F(UpdaterEndToEndTest, HelpVersionAndUnknownArgumentsRunNoCheck) {
  PublishNewBuild();
  Outcome help = RunUpdater({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: NuvUpdater ", 0), 0u) << help.out;
  Outcome version = RunUpdater({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("NuvUpdater ", 0), 0u) << version.out;
  Outcome unknown = RunUpdater({"--check"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("NuvUpdater: unknown argument \"--check\"; no check was made"),
            std::string::npos)
      << unknown.err;
  // None of them asked the feed, installed, or counts as a run.
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(InstalledBuild(), "100");
  // Not even the entry event is written, so the arguments are handled before the run is
  // journalled.
  EXPECT_TRUE(JournalEvents().empty());
}

TEST_F(UpdaterEndToEndTest, RelaunchHelperArgumentsAndIdentity) {
  // Wrong usage ends with status 2: a pid that is no number, a word before the option, and
  // --background without --reopen after --install-after.
  EXPECT_EQ(RunUpdater({"--relaunch-after", "x"}).status, 2);
  EXPECT_EQ(RunUpdater({"other", "--relaunch-after", "42"}).status, 2);
  EXPECT_EQ(RunUpdater({"--install-after", "42", "7", "--background"}).status, 2);

  // A pid of another app is refused before any waiting.
  fs::path other = root_ / "Other.app";
  MakeApp(other, "1", identity_, "org.other.app");
  pid_t foreign = StartApp(other, {"sleep"});
  // The process exists but runs from another bundle. Status 1 tells this refusal from wrong usage.
  Outcome refused = RunUpdater({"--relaunch-after", std::to_string(foreign)});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("pid " + std::to_string(foreign) + " is not this app"),
            std::string::npos)
      << refused.err;

  // start(): the helper gets the app's pid and only the four variables.
  fs::path updater = app_ / "Contents/MacOS/NuvUpdater";
  fs::remove(updater);
  // A script takes the updater's place and writes its arguments, then the sorted names of its
  // variables, into the history folder. It gets there through NUV_HISTORY, which therefore has to
  // be passed on.
  WriteText(updater,
            "#!/bin/sh\necho \"$@\" > \"$NUV_HISTORY/helper\"\nenv | cut -d= -f1 | sort | tr '\\n' "
            "' ' >> \"$NUV_HISTORY/helper\"\n",
            0755);
  Outcome started = RunApp({"relaunch", "0", "1", "1"});
  EXPECT_EQ(started.status, 0) << started.err;
  std::string recorded;
  // The file appears after the app has returned, and in steps. NUV_PROBE sorts after the other two
  // expected names, so once it is there they are too. The wait is limited to 100 tries of 20
  // milliseconds.
  for (int i = 0; i < 100 && recorded.find("NUV_PROBE") == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
    recorded = ReadText(history_ / "helper");
  }
  EXPECT_NE(recorded.find("--relaunch-after "), std::string::npos) << recorded;
  EXPECT_NE(recorded.find(" --background\n"), std::string::npos) << recorded;
  // The shell adds PWD and its own; nothing else of the app's environment passes.
  for (const char* dropped : {"XDG_CONFIG_HOME", "HOME ", "NUV_CODE_ANCHORS", "PATH"}) {
    EXPECT_EQ(recorded.find(dropped), std::string::npos) << recorded;
  }
  EXPECT_NE(recorded.find("NUV_FEED NUV_HISTORY NUV_PROBE"), std::string::npos) << recorded;
  auto events = JournalEvents();
  auto request = std::find(events.begin(), events.end(), "relaunch.request");
  ASSERT_NE(request, events.end());
  // The request must be journalled before the spawn, and the three events must follow each other
  // directly.
  EXPECT_EQ(std::vector<std::string>(request, std::min(request + 3, events.end())),
            (std::vector<std::string>{"relaunch.request", "spawn.request", "spawn.started"}));
}

// The X window that process `pid` shows, once it is viewable (within 20 s), or 0.
Window WindowShownBy(Display* display, pid_t pid) {
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  for (int tries = 0; tries < 400; ++tries, std::this_thread::sleep_for(50ms)) {
    // Looks at the direct children of the root window. A window manager that wraps windows in
    // frames would put the app's window one level deeper, out of reach of this search.
    Window root = DefaultRootWindow(display), unused, *children = nullptr;
    unsigned int count = 0;
    // The continue still goes through the loop's pause and counter, so a failed query is retried
    // and not repeated without end.
    if (!XQueryTree(display, root, &unused, &unused, &children, &count)) continue;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
      XWindowAttributes attributes;
      Atom type;
      int format;
      unsigned long items, left;
      unsigned char* data = nullptr;
      // The window must be viewable and carry the process id as one CARDINAL. Xlib hands 32-bit
      // properties over as an array of unsigned long, even where that type has 64 bits, so the
      // value is read with that type.
      if (XGetWindowAttributes(display, children[i], &attributes) &&
          attributes.map_state == IsViewable &&
          XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type,
                             &format, &items, &left, &data) == Success &&
          data && items == 1 && *reinterpret_cast<unsigned long*>(data) == unsigned(pid)) {
        found = children[i];
      }
      // Xlib allocated the value, which may be present even when the comparison failed, so it is
      // freed in both cases.
      if (data) XFree(data);
    }
    if (children) XFree(children);
    if (found) return found;
  }
  return 0;
}

// Returns the window that has the input focus; the revert mode is required by the call but not
// used.
Window FocusOf(Display* display) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  return focus;
}

// On a display, a reopened app comes up in front (its startup id carries the server's
// time and its window gets the focus), or with --background behind (a "_TIME0" startup
// id, the focus left where it was). The app's own relaunch request passes the display on.
TEST_F(UpdaterEndToEndTest, ReopenOnADisplayComesToTheFrontUnlessBehind) {
  NuvInstaller::Testing::Xvfb xvfb;
  if (!xvfb.running()) GTEST_SKIP() << "Xvfb cannot start here";
  // From here on Environment adds DISPLAY to what the programs get.
  display_ = xvfb.display();
  Display* display = XOpenDisplay(display_.c_str());
  ASSERT_TRUE(display);
  // The test needs a window of its own to hold the focus, so that a change of focus can be told
  // from none.
  Window mine = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50, 50, 0, 0, 0);
  XMapWindow(display, mine);
  XSync(display, False);

  for (bool behind : {false, true}) {
    SCOPED_TRACE(behind ? "behind" : "in front");
    std::this_thread::sleep_for(100ms);  // the window is mapped before it takes the focus
    XSetInputFocus(display, mine, RevertToParent, CurrentTime);
    XSync(display, False);
    // Both outcomes below are judged against this starting point, so the round ends here if the
    // focus was not set.
    ASSERT_EQ(FocusOf(display), mine);

    if (behind) {
      // This round calls the helper directly and the other lets the app request its relaunch, so
      // both ways of starting it are covered.
      pid_t app = StartApp(app_, {"sleep"});
      fs::path out = root_ / "helper-out.txt", err = root_ / "helper-err.txt";
      pid_t helper = Spawn(app_ / "Contents/MacOS/NuvUpdater",
                           {"--relaunch-after", std::to_string(app), "--background"}, out, err);
      Stop(app);
      Outcome outcome = Wait(helper, out, err);
      EXPECT_EQ(outcome.status, 0) << outcome.err;
    } else {
      Outcome started = RunApp({"relaunch", "0", "0", "0"});
      EXPECT_EQ(started.status, 0) << started.err;
    }

    std::string report = WaitForReport();
    // The reports of earlier rounds were removed, so the first entry is the one of this round. Its
    // name is "opened-" followed by the pid.
    fs::path reported = fs::directory_iterator(history_)->path();
    pid_t opened = std::stoi(reported.filename().string().substr(std::string("opened-").size()));
    // The first line of the report lists the variable names; what follows is the startup id.
    std::string keys = report.substr(0, report.find('\n'));
    std::string startup = report.substr(keys.size() + 1);
    EXPECT_EQ(keys,
              "100 DESKTOP_STARTUP_ID DISPLAY HOME LOGNAME NUV_FEED NUV_HISTORY NUV_PROBE "
              "PATH SHELL USER");
    // Takes what follows the last "_TIME": an id ending in _TIME4711 and a line break gives 4711
    // once the break is removed.
    std::string time = startup.substr(startup.rfind("_TIME") + 5);
    time.pop_back();  // the line's end
    if (behind) {
      EXPECT_EQ(time, "0") << startup;
    } else {
      EXPECT_GT(std::stoull(time), 0u) << startup;
    }

    Window window = WindowShownBy(display, opened);
    // Waiting for the window first matters most in the round behind: the focus is checked when the
    // new window is on screen and could have taken it.
    ASSERT_NE(window, 0u);
    if (behind) {
      EXPECT_EQ(FocusOf(display), mine);
    } else {
      // The focus may arrive a moment after the window, so it is given up to 10 seconds, 200 tries
      // of 50 milliseconds.
      for (int tries = 0; tries < 200 && FocusOf(display) != window; ++tries)
        std::this_thread::sleep_for(50ms);
      EXPECT_EQ(FocusOf(display), window);
    }

    ::kill(opened, SIGTERM);
    // The opened app is not a child of the test, so waitpid cannot wait for it and its process
    // record is polled instead. It must be gone before the next round, or it would count as a
    // running instance of the app.
    for (int tries = 0; tries < 200; ++tries, std::this_thread::sleep_for(50ms)) {
      auto record = base::ReadProcessRecord(opened);
      if (!record || base::HasEnded(*record)) break;
    }
    // Without this, WaitForReport would return the old report at once in the next round.
    fs::remove(reported);
  }
  XCloseDisplay(display);
}

}  // namespace
}  // namespace NuvUpdate
