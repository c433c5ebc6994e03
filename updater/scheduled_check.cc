#include "updater/scheduled_check.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/log.h"
#include "store/launch_journal.h"
#include "store/main_bundle.h"
#include "store/store.h"
#include "updater/relaunch/relaunch.h"
#include "updater/running_application.h"
#include "updater/schedule.h"
#include "updater/swap.h"
#include "updater/update.h"

#ifndef NUV_VERSION
#define NUV_VERSION "unknown"
#endif

namespace NuvUpdater {
namespace {

namespace fs = std::filesystem;
using namespace NuvUpdate;
using Clock = std::chrono::system_clock;

// The part of the check after "update.checked" is written: the newer release, the
// waits, and the install.
void ConsiderRelease(const Update::Release& release, NuvStore::Settings& settings,
                     Update::Date now) {
  if (release.build <= Update::build() || !release.runsHere()) return;
  Update::Date since = Update::Settle::since(Update::build(), settings, now);
  bool nightly = settings.boolean(Update::nightlyKey).value_or(false);
  double dice = Update::Rollout::dice(settings);
  if (auto wait = Update::Settle::wait(release, dice, since, now, /*asked=*/false, nightly)) {
    settings.set(Update::soonerKey, *wait);
    return;
  }
  try {
    Swap::install(release, std::nullopt, /*allowDowngrade=*/false, /*deferUntilExit=*/false,
                  [] { return !isAppRunning(); });
    Update::Settle::installed(release.build, settings, Clock::now());
    Swap::sweep();
  } catch (const Swap::Stopped&) {
    // The app started meanwhile; nothing to keep.
  } catch (...) {
    try {
      throw;
    } catch (const Swap::Refused& refused) {
      // The app may be left half-moved: say where, since nothing else will.
      if (refused.rollbackFailed())
        base::Log(base::Level::kError, "NuvUpdater: %s", refused.what());
    } catch (...) {
    }
    std::string reason = Update::Failure::reason(std::current_exception());
    Update::Failure::keep(reason, settings);
    if (auto retry = Update::Failure::retry(release, reason, Clock::now()))
      settings.set(Update::soonerKey, *retry);
  }
}

constexpr int kExitUsage = 2;

constexpr const char kUsage[] =
    "usage: NuvUpdater                 run the scheduled update check\n"
    "       NuvUpdater --relaunch-after PID [--background]\n"
    "       NuvUpdater --install-after PID BUILD [--reopen [--background]]\n"
    "       NuvUpdater --help | --version\n"
    "\n"
    "Lives in the app bundle's Contents/MacOS folder. Without arguments it checks the update\n"
    "feed when a check is due and installs a newer release while the app is not running.\n"
    "With the relaunch arguments (the app passes them) it waits for process PID to end,\n"
    "installs the staged update BUILD if given, and reopens the app.\n"
    "\n"
    "Exit status: 0 the check ended (whatever it found) or the relaunch succeeded;\n"
    "1 the relaunch did not succeed; 2 the command line is not understood.\n";

// The answer to any command line other than the two modes': help, version or a refusal.
int answerCommandLine(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  for (const std::string& argument : arguments) {
    if (argument == "--version") {
      std::printf("NuvUpdater %s\n", NUV_VERSION);
      return 0;
    }
  }
  base::Log(base::Level::kError,
            "NuvUpdater: unknown argument \"%s\"; no check was made (NuvUpdater --help)",
            arguments[0].c_str());
  return kExitUsage;
}

}  // namespace

bool isAppRunning() {
  fs::path installed = Swap::target();
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(installed, ec);
  if (!ec) installed = resolved;
  std::vector<fs::path> bundles = {installed, Swap::oldBundleURL(installed)};
  std::string app = NuvStore::MainBundle::get().identifier().value_or(
      std::string(NuvStore::Store::appIdentifier()));
  const std::vector<std::string> identifiers = {app,
                                                app + ".core",
                                                app + ".helper",
                                                app + ".helper.gpu",
                                                app + ".helper.renderer",
                                                app + ".helper.plugin",
                                                app + ".helper.alerts"};
  pid_t self = ::getpid();
  for (const std::string& identifier : identifiers) {
    for (const RunningApplication& running :
         Workspace::runningApplicationsWithBundleIdentifier(identifier)) {
      if (running.processIdentifier != self &&
          Relaunch::containsApplication(bundles, running.bundleURL)) {
        return true;
      }
    }
  }
  return false;
}

void runScheduledCheck() {
  NuvStore::Settings& settings = NuvStore::Store::settings();
  if (Update::enabled() && !isAppRunning()) {
    Swap::sweep();
    Swap::sweepScratch();
    if (Update::due(Clock::now(), settings)) {
      std::optional<std::string> failure = Update::Failure::pending(settings);
      bool again = Update::Count::again(settings, Clock::now());
      Update::FetchResult result = Update::fetch(failure, again);
      Update::Date now = Clock::now();
      if (result.reached) {
        if (failure) Update::Failure::delivered(*failure, settings);
        Update::Count::counted(settings, now);
      }
      settings.set(Update::checkedKey, now);
      settings.remove(Update::soonerKey);
      if (result.release) ConsiderRelease(*result.release, settings, now);
    }
  }
  NuvStore::LaunchJournal::record("updater.exit");
  settings.synchronize();
}

int main(int argc, char** argv) {
  // The app starts the relaunch helper with only its four test variables; the settings
  // and the data folder are found from the home folder, so take it from the user
  // database when the environment has none, as a login session would.
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    if (struct passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
      ::setenv("HOME", entry->pw_dir, 1);
  }
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  bool helper = false;
  for (const std::string& argument : arguments) {
    helper = helper || argument == Relaunch::flag || argument == Relaunch::installFlag;
  }
  // Without the relaunch arguments the only run is the scheduled check, which takes no
  // arguments: anything else is a person asking, or a mistake that must not start a
  // real check.
  if (!helper && !arguments.empty()) return answerCommandLine(arguments);
  NuvStore::LaunchJournal::record("updater.entry");
  if (helper) {
    auto request = Relaunch::Request::from(arguments);
    if (!request) {
      base::Log(base::Level::kError,
                "NuvUpdater: these relaunch arguments do not form a request (NuvUpdater --help)");
      return kExitUsage;
    }
    return Relaunch::run(*request) ? 0 : 1;
  }
  runScheduledCheck();
  return 0;
}

}  // namespace NuvUpdater
