/*
 * Carries a relaunch from the quitting app to the reopened one. In the app, start turns the wish
 * into arguments and a small environment and launches the helper. In the helper, Request::from
 * reads the arguments back and run works in a fixed order: check the pid, wait for the app's
 * processes, install the staged build if one is named, then reopen. A wait that fails ends the run
 * before anything is installed or opened, while a failed install still lets the app come back.
 * arguments and Request::from have to change together, since the helper refuses forms it does not
 * know.
 */
#include "updater/relaunch/relaunch.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "platform/base/log.h"
#include "store/launch_journal.h"
#include "store/main_bundle.h"
#include "store/process_launch.h"
#include "store/store.h"
#include "updater/relaunch/activation.h"
#include "updater/schedule.h"
#include "updater/swap.h"
#include "updater/update.h"

extern char** environ;

namespace NuvUpdate::Relaunch {
namespace {

namespace fs = std::filesystem;

// Error-level diagnostics of the helper: one line on standard error and one in the
// system log under the app's identifier, category "relaunch".
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
  char message[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof(message), format, arguments);
  va_end(arguments);
  base::Log(base::Level::kError, "NuvUpdater relaunch: %s", message);
  // Static because openlog may keep the pointer it is given instead of copying the text, so the
  // string has to outlive this call.
  static const std::string identifier = NuvStore::MainBundle::get().identifier().value_or(
      std::string(NuvStore::Store::appIdentifier()));
  ::openlog(identifier.c_str(), LOG_PID, LOG_USER);
  ::syslog(LOG_ERR, "relaunch: %s", message);
}

// None for text that is no integer and for a number outside `least` to `most`; both ends are
// allowed.
std::optional<int64_t> ParseAtLeast(const std::string& text, int64_t least, int64_t most) {
  auto number = Update::parseInteger(text);
  if (!number || *number < least || *number > most) return std::nullopt;
  return number;
}

// Opens the app and waits for the outcome; true when it was opened. On a display, the
// app comes up in front of other windows, or behind them when `behind`.
bool Reopen(const fs::path& bundle, bool behind) {
  NuvStore::LaunchJournal::record("relaunch.open", bundle);
  std::map<std::string, std::string> passed = environment(currentEnvironment());
  std::unique_ptr<DisplayLaunch> display = DisplayLaunch::connect();
  if (display) {
    passed.merge(displayEnvironment(currentEnvironment()));
    // Asked for before the launch, because the app receives the id in its environment.
    passed["DESKTOP_STARTUP_ID"] = display->startupId(behind);
  }
  RunningApplication app;
  try {
    app = Workspace::openApplication(bundle, passed);
    NuvStore::LaunchJournal::record("relaunch.opened", app.bundleURL, app.processIdentifier);
  } catch (const std::exception& error) {
    Log("open failed: %s", error.what());
    return false;
  }
  // An app that shows no window in time is opened all the same; it just is not raised.
  if (display && !behind) display->activate(app.processIdentifier, windowWait);
  return true;
}

}  // namespace

std::optional<Request> Request::from(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return std::nullopt;
  // Starting at 2 rules out 0 and the init process, 1; the upper bound keeps the cast to pid_t
  // from changing the number.
  auto pid = ParseAtLeast(arguments[1], 2, INT32_MAX);
  if (!pid) return std::nullopt;
  Request request;
  request.pid = static_cast<pid_t>(*pid);
  if (arguments[0] == flag) {
    if (arguments.size() == 2) {
      request.reopens = true;
      return request;
    }
    if (arguments.size() == 3 && arguments[2] == backgroundOption) {
      request.reopens = request.behind = true;
      return request;
    }
    return std::nullopt;
  }
  if (arguments[0] != installFlag || arguments.size() < 3) return std::nullopt;
  request.installing = ParseAtLeast(arguments[2], 1, INT64_MAX);
  if (!request.installing) return std::nullopt;
  std::set<std::string> options;
  for (size_t i = 3; i < arguments.size(); ++i) {
    // The options may come in either order but each only once: insert reports false for a repeat,
    // so a second "--reopen" makes the whole request invalid.
    if ((arguments[i] != reopenOption && arguments[i] != backgroundOption) ||
        !options.insert(arguments[i]).second) {
      return std::nullopt;
    }
  }
  request.reopens = options.count(std::string(reopenOption)) > 0;
  request.behind = options.count(std::string(backgroundOption)) > 0;
  if (request.behind && !request.reopens) return std::nullopt;
  return request;
}

std::vector<std::string> arguments(pid_t pid, bool behind, std::optional<int64_t> installing,
                                   bool reopen) {
  // Without a build the relaunch form is used, which implies reopening, so `reopen` plays no part
  // here.
  if (!installing) {
    std::vector<std::string> result = {std::string(flag), std::to_string(pid)};
    if (behind) result.emplace_back(backgroundOption);
    return result;
  }
  if (*installing < 1) throw std::invalid_argument("a staged build is at least 1");
  std::vector<std::string> result = {std::string(installFlag), std::to_string(pid),
                                     std::to_string(*installing)};
  if (reopen) result.emplace_back(reopenOption);
  // "--background" only means something for a reopen; the helper refuses it alone.
  if (behind && reopen) result.emplace_back(backgroundOption);
  return result;
}

std::map<std::string, std::string> environment(const std::map<std::string, std::string>& all) {
  std::map<std::string, std::string> kept;
  for (std::string_view key : environmentKeys) {
    auto it = all.find(std::string(key));
    // A variable that is set but empty is passed on as empty; an unset one stays out.
    if (it != all.end()) kept.insert(*it);
  }
  return kept;
}

std::map<std::string, std::string> currentEnvironment() {
  std::map<std::string, std::string> all;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string text = *entry;
    size_t equals = text.find('=');
    // Split at the first '=', so "A=b=c" gives A the value "b=c". Entries without '=' are skipped,
    // and of a repeated name the first is kept.
    if (equals != std::string::npos) all.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  return all;
}

void start(const fs::path& bundle, bool behind, std::optional<int64_t> installing, bool reopen) {
  NuvStore::LaunchJournal::record("relaunch.request", bundle);
  NuvStore::Task task;
  task.executableURL = bundle / "Contents/MacOS/NuvUpdater";
  // The helper waits for this very process, so the caller has to quit once start returns;
  // otherwise run gives up after exitWait.
  task.arguments = arguments(::getpid(), behind, installing, reopen);
  std::map<std::string, std::string> passed = environment(currentEnvironment());
  // The helper reopens the app on the display that this app is shown on.
  passed.merge(displayEnvironment(currentEnvironment()));
  task.environment = passed;
  // One descriptor serves all three streams, and it is closed below whether the launch succeeds or
  // throws.
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  task.standardInput = task.standardOutput = task.standardError = null;
  try {
    NuvStore::runValidated(task);
  } catch (...) {
    if (null >= 0) ::close(null);
    throw;
  }
  if (null >= 0) ::close(null);
}

bool run(const Request& request) {
  NuvStore::LaunchJournal::record("relaunch.helper.entry", std::nullopt, request.pid);
  const std::optional<std::string>& identifier = NuvStore::MainBundle::get().identifier();
  fs::path bundle = Swap::target();

  // A pid listed under another identifier belongs to a different application, for instance after
  // the number was reused. A pid that is not listed may have ended already and goes on to the
  // wait.
  if (auto app = Workspace::runningApplicationWithProcessIdentifier(request.pid)) {
    if (app->bundleIdentifier != identifier) {
      Log("pid %d is not this app", request.pid);
      return false;
    }
  }
  // One deadline covers all the waits: if request.pid takes 100 seconds to end, the other
  // processes share the remaining 20.
  Deadline deadline = std::chrono::steady_clock::now() + exitWait;
  // Listed before waiting, while the app's children still name it as their parent.
  std::vector<RunningApplication> instances = runningInstances(identifier, request.pid);
  if (!exited(request.pid, deadline)) {
    Log("pid %d did not exit", request.pid);
    return false;
  }
  std::set<pid_t> waited;
  // Each round lists again, because another instance may start during a wait. `waited` filters out
  // the duplicates this collects, and the loop ends once every pid gathered has been waited for.
  while (true) {
    for (RunningApplication& app : runningInstances(identifier, std::nullopt))
      instances.push_back(std::move(app));
    const RunningApplication* next = nullptr;
    for (const RunningApplication& app : instances) {
      if (!waited.count(app.processIdentifier)) {
        // Points into `instances`, so it must not be kept past this round: the next push_back may
        // move the elements.
        next = &app;
        break;
      }
    }
    if (!next) break;
    waited.insert(next->processIdentifier);
    if (!terminated(*next, deadline)) {
      Log("%d of this app still runs, nothing opened", next->processIdentifier);
      return false;
    }
  }

  bool outcome = true;
  if (request.installing) {
    try {
      // The callback lists afresh on each call, so it also notices an instance started after the
      // wait above ended.
      Swap::completePrepared(*request.installing,
                             [&] { return runningInstances(identifier, std::nullopt).empty(); });
    } catch (const Swap::Stopped&) {
      outcome = false;
    } catch (...) {
      outcome = false;
      // Held so that the error can be recorded by its reason first and rethrown afterwards for its
      // message. Stopped, caught above, records and logs nothing; it only makes the result false.
      std::exception_ptr error = std::current_exception();
      Update::Failure::keep(Update::Failure::reason(error), NuvStore::Store::settings());
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        Log("prepared update failed: %s", e.what());
      } catch (...) {
        Log("prepared update failed: unknown error");
      }
    }
    NuvStore::Store::settings().synchronize();
  }
  if (!request.reopens) return outcome;
  // Reached after a failed install too, so the app comes back either way; run then returns false
  // although the app is open.
  bool opened = Reopen(bundle, request.behind);
  return outcome && opened;
}

}  // namespace NuvUpdate::Relaunch
