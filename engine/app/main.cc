// NuvCore's process entry: the fixed sequence that turns a freshly started child of the
// owner app into a running browser process, and the status it ends with.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/app/app.h"
#include "engine/app/launch_switches.h"
#include "engine/app/scripting_relay.h"
#include "engine/app/shutdown.h"
#include "engine/app/termination_signals.h"
#include "engine/base/values.h"
#include "engine/caller/original_caller.h"
#include "engine/housekeeping/clones.h"
#include "engine/housekeeping/launch_trace.h"
#include "engine/housekeeping/preferences.h"
#include "engine/notifications/alerts_helper.h"
#include "platform/base/folders.h"
#include "platform/base/log.h"
#include "platform/cef/cef_app.h"
#include "platform/cef/cef_loader.h"
#include "platform/dispatch/dispatch.h"
#include "store/main_bundle.h"

namespace {

using nc::kExitInvalidLaunch;
constexpr int kExitFrameworkMissing = 1;
// CefInitialize failed. The layer's own code (Chromium's status, 127 for a binary that
// would not start) is printed rather than returned, since it can equal any of the
// engine's statuses.
constexpr int kExitBrowserDidNotStart = 5;
// A Chromium died and could not be started again (it kept dying, or would not start).
constexpr int kExitBrowserLost = 6;

bool HasExactArgument(int argc, char** argv, const char* wanted) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], wanted) == 0) return true;
  }
  return false;
}

bool IsAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

// Creates the data root and any missing parents with mode 0700 (an existing folder keeps
// its own mode). Returns false with errno set.
bool CreateDataRoot(const std::string& path) { return base::MakeFolders(path, 0700, 0700); }

// Seeds a profile's preferences and removes session state the browser should never
// restore.
void PrepareSpaceProfiles(const std::string& dataRoot) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dataRoot, ignored)) {
    if (entry.path().filename().string().rfind("space-", 0) != 0) continue;
    nc::SeedPreferences((entry.path() / "Preferences").string());
    std::filesystem::remove_all(entry.path() / "Sessions", ignored);
    std::filesystem::remove_all(entry.path() / "Sessions_Encrypted", ignored);
  }
}

// Removes copies of the app that earlier runs left behind, in the background.
void SweepStaleCopies() {
  std::string identifier = NuvStore::MainBundle::get().identifier().value_or("");
  if (identifier.empty()) return;
  pid_t self = getpid();
  dispatch::PostGlobal([identifier, self] {
    int removed = nc::clones::Sweep(identifier, self, 30);
    if (removed > 0)
      base::Log(base::Level::kInfo, "NuvCore: removed %d copies of the app left by earlier runs",
                removed);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (std::optional<int> status = nc::AnswerCommandLine(argc, argv, stdout, stderr)) return *status;
  nc::Mark("main");

  nc::OwnerWatch ownerWatch;
  if (!ownerWatch.Start()) {
    base::Log(base::Level::kError, "NuvCore client is unavailable");
    return kExitInvalidLaunch;
  }

  nc::original_caller::CaptureBeforeCEF(
      0, HasExactArgument(argc, argv, "--observe-original-caller"),
      HasExactArgument(argc, argv, "--original-caller-deadline-gate"));

  SweepStaleCopies();

  std::string bundle = nc::MainBundlePath();
  std::string frameworkDir = bundle + "/Contents/Frameworks/Chromium Embedded Framework.framework";
  if (!cef::LoadLibrary(frameworkDir)) return kExitFrameworkMissing;

  CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
  commandLine->InitFromArgv(argc, argv);
  std::string dataRoot = commandLine->GetSwitchValue("data-root").ToString();
  std::string socketPath = commandLine->GetSwitchValue("socket").ToString();
  if (!IsAbsolute(dataRoot) || !IsAbsolute(socketPath)) {
    base::Log(base::Level::kError, "NuvCore requires absolute --data-root and --socket paths");
    return kExitInvalidLaunch;
  }
  if (!commandLine->HasSwitch("use-mock-keychain") &&
      commandLine->GetSwitchValue("nuv-safe-storage-socket").ToString().empty()) {
    base::Log(base::Level::kError, "NuvCore requires its owner's Safe Storage launch channel");
    return kExitInvalidLaunch;
  }
  if (!CreateDataRoot(dataRoot)) {
    base::Log(base::Level::kError, "Cannot create NuvCore data root: %s", strerror(errno));
    return kExitInvalidLaunch;
  }
  char resolved[PATH_MAX];
  if (!realpath(dataRoot.c_str(), resolved)) {
    base::Log(base::Level::kError, "Cannot resolve NuvCore data root: %s", strerror(errno));
    return kExitInvalidLaunch;
  }
  dataRoot = resolved;
  nc::TraceLaunch(dataRoot, "core.entry");
  nc::RepairExitStates(dataRoot);
  PrepareSpaceProfiles(dataRoot);
  nc::SeedPreferences(dataRoot + "/Default/Preferences");
  std::error_code ignored;
  std::filesystem::remove_all(dataRoot + "/segmentation_platform", ignored);

  CefSettings settings;
  settings.locale = commandLine->GetSwitchValue("lang");
  settings.accept_language_list = commandLine->GetSwitchValue("accept-lang");
  settings.browser_subprocess_path =
      bundle + "/Contents/Frameworks/NuvCore Helper.app/Contents/MacOS/NuvCore Helper";
  settings.main_bundle_path = bundle;
  settings.framework_dir_path = frameworkDir;
  settings.log_severity = LOGSEVERITY_DISABLE;
  settings.root_cache_path = dataRoot;
  settings.cache_path = dataRoot;
  std::filesystem::remove(dataRoot + "/chrome_debug.log", ignored);

  CefRefPtr<nc::App> app = nc::MakeApp(dataRoot, socketPath);
  nc::Mark("cef-initialize");
  int status;
  if (CefInitialize(CefMainArgs(argc, argv), settings, app.get(), nullptr)) {
    // Being asked to terminate, by any signal that would otherwise end the process where
    // it stands, is a quit: the orderly shutdown, as for the owner.
    nc::TerminationSignals terminationSignals;
    terminationSignals.Start([](const std::string& name) {
      base::Log(base::Level::kInfo, "NuvCore: %s received, shutting down", name.c_str());
      nc::Shutdown();
    });
    // Once running, the desktop's requests to the engine go on to the owner app; a quit
    // among them is the orderly shutdown.
    dispatch::MainQueue::Post(
        [] { nc::InstallScriptingRelay(nc::CurrentRelaySetup(), [] { nc::Shutdown(); }); });
    CefRunMessageLoop();
    nc::TraceLaunch(dataRoot, "core.loop-exit");
    nc::TearDown();
    // A socket that could not be bound is a failed launch, not a clean exit.
    status = app->SocketBindFailed() ? kExitInvalidLaunch
             : app->BrowserLost()    ? kExitBrowserLost
                                     : 0;
    app = nullptr;
    CefShutdown();
    // Only now that every Chromium has stopped: a Chromium whose session bus goes away
    // under it aborts, losing what it would have saved on the way out.
    nc::StopAlertsHelper();
  } else {
    nc::TraceLaunch(dataRoot, "core.initialize-exit");
    base::Log(base::Level::kError, "NuvCore: the browser did not start (status %d)",
              CefGetExitCode());
    status = kExitBrowserDidNotStart;
  }
  return status;
}
