// Seeds a fresh profile and lets the real browser load it: the seeded language list and
// pop-up setting must show in a page.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "engine/housekeeping/preferences.h"
#include "engine/housekeeping/test_folder.h"

namespace nc {
namespace {

constexpr char kBrowser[] = "/usr/lib/chromium/chromium";

// A page that writes the languages it is offered and whether a script may open a window.
constexpr char kProbePage[] =
    "data:text/html,<body><script>document.body.textContent='['+navigator.languages.join('|')+' '+"
    "(window.open('about:blank')?'popups-allowed':'popups-blocked')+']'</script></body>";

// The browser run headless on one profile folder, dumping the probe page's DOM. It
// runs in its own process group, which is killed when this object goes, so no browser
// process outlives the test.
class DomDump {
 public:
  explicit DomDump(const std::string& userDataDir) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    browser_ = fork();
    if (browser_ == 0) {
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(out[1], STDOUT_FILENO);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
      std::string profile = "--user-data-dir=" + userDataDir;
      execl(kBrowser, kBrowser, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            profile.c_str(), "--dump-dom", kProbePage, nullptr);
      _exit(127);
    }
    setpgid(browser_, browser_);
    close(out[1]);
    output_ = out[0];
  }

  ~DomDump() {
    if (output_ >= 0) close(output_);
    if (browser_ > 0) {
      kill(-browser_, SIGKILL);
      waitpid(browser_, nullptr, 0);
    }
  }

  // Everything the browser printed until it closed its output, or 30 s passed.
  std::string Read() {
    std::string dom;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (output_ >= 0) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      long left =
          30000 - ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
      pollfd watch = {output_, POLLIN, 0};
      if (left <= 0 || poll(&watch, 1, static_cast<int>(left)) <= 0) break;
      char buffer[4096];
      ssize_t count = read(output_, buffer, sizeof buffer);
      if (count <= 0) break;
      dom.append(buffer, count);
    }
    return dom;
  }

 private:
  pid_t browser_ = -1;
  int output_ = -1;
};

TEST(PreferencesEndToEndTest, BrowserUsesSeededValues) {
  ASSERT_EQ(access(kBrowser, X_OK), 0) << kBrowser << " is missing";
  testing::TestFolder seeded, plain;
  SeedPreferences(seeded / "Default/Preferences", "fr-CA,de");
  // The same page on an unseeded profile at the same time, so the check cannot pass by
  // default.
  DomDump seededRun(seeded.path()), plainRun(plain.path());

  std::string dom = seededRun.Read();
  EXPECT_NE(dom.find("[fr-CA|de popups-allowed]"), std::string::npos) << dom;
  dom = plainRun.Read();
  EXPECT_NE(dom.find("popups-blocked]"), std::string::npos) << dom;
  EXPECT_EQ(dom.find("fr-CA"), std::string::npos) << dom;
}

}  // namespace
}  // namespace nc
