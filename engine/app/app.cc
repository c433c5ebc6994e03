/*
 * Puts the engine together and takes it from launch to shutdown through CEF's callbacks. MakeApp
 * sets the data root and installs the subsystems before the App exists; once the browser context
 * is ready, the App opens the owner's socket and ties its hooks to requests, tab shedding and
 * shutdown. A lost connection, a peer that closes and a lost browser process all lead to
 * BeginShutdown. Child processes are started from wherever the app bundle lies at that moment.
 */
#include "engine/app/app.h"
#include "engine/blocking/install.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>

#include "engine/app/app_level_install.h"
#include "engine/app/poll_tick.h"
#include "engine/app/request.h"
#include "engine/app/shutdown.h"
#include "engine/app/switch_policy.h"
#include "engine/base/flags.h"
#include "engine/caller/original_caller.h"
#include "engine/cdp/install.h"
#include "engine/extensions/asks.h"
#include "engine/extensions/install.h"
#include "engine/extensions/toolbar_diagnostics.h"
#include "engine/health/health_probe.h"
#include "engine/hosting/install.h"
#include "engine/hosting/tab_hosting.h"
#include "engine/housekeeping/launch_trace.h"
#include "engine/input/install.h"
#include "engine/inspect/install.h"
#include "engine/lifecycle/discard.h"
#include "engine/lifecycle/install.h"
#include "engine/media/hooks_install.h"
#include "engine/media/install.h"
#include "engine/menus/install.h"
#include "engine/notifications/install.h"
#include "engine/owner/owner.h"
#include "engine/owner/owner_state.h"
#include "engine/owner/reply.h"
#include "engine/page/capture_install.h"
#include "engine/page/hooks_install.h"
#include "engine/page/install.h"
#include "engine/presentation/font_preferences.h"
#include "engine/push/install.h"
#include "engine/questions/install.h"
#include "engine/scripting/bundles.h"
#include "engine/scripting/install.h"
#include "engine/tabs/client.h"
#include "engine/tabs/closing.h"
#include "engine/tabs/renderer_end.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"
#include "engine/tabs/tab_registry.h"
#include "engine/tabs/tabs_state.h"
#include "engine/transport/shed_hook.h"
#include "platform/base/log.h"
#include "platform/base/process_records.h"
#include "platform/dispatch/dispatch.h"

namespace nc {

namespace {

// The connection-lost hook: the owner is gone, so per-connection state goes and the
// engine shuts down (never inside a close handler).
void ConnectionLost() {
  // This state is dropped at once, even when the shutdown itself has to wait, so that nothing is
  // kept for an owner that is gone.
  flags.clientReady = false;
  GetOwnerState().PendingRequests.clear();
  ForgetScriptBundles();
  ClearExtensionAsks();
  auto rest = [] { BeginShutdown("client disconnected"); };
  // While a close handler is running, the shutdown is queued and starts after the handler has
  // returned; otherwise it starts right here.
  if (CloseScope::Open()) {
    dispatch::MainQueue::Post(rest);
  } else {
    rest();
  }
}

// What the shed hook may do to a tab whose waiting events were shed.
ShedHookCalls ShedCalls() {
  // The hook works with tab keys, and each call looks its tab up afresh, since a tab may go away
  // between two calls. For a missing tab, findTab gives none, the yes-or-no calls give false, and
  // marking or discarding does nothing; sendEvent still calls Event, with a null tab.
  ShedHookCalls calls;
  calls.findTab = [](const std::string& key) -> std::optional<ShedTab> {
    Tab* found = FindTab(key);
    if (!found) return std::nullopt;
    const Tab& tab = *found;
    const TabLifecycle& lifecycle = tab.lifecycle;
    // These values are matched by position and nearly all are booleans, so a swapped pair would
    // still compile. Keep the order in step with ShedTab.
    return ShedTab{static_cast<bool>(tab.browser),
                   lifecycle.closing,
                   lifecycle.shedPending,
                   lifecycle.discarded,
                   lifecycle.frozen,
                   HostingOf(tab).visible};
  };
  calls.markShedPending = [](const std::string& key, bool pending) {
    Tab* found = FindTab(key);
    if (found) found->lifecycle.shedPending = pending;
  };
  calls.sendEvent = [](const std::string& key, const std::string& name, const Json& params) {
    Tab* found = FindTab(key);
    Event(name, found, params);
  };
  calls.canDiscard = [](const std::string& key) {
    Tab* found = FindTab(key);
    return found && CanDiscardPage(*found);
  };
  calls.discard = [](const std::string& key) {
    Tab* found = FindTab(key);
    if (found) DiscardPage(*found);
  };
  calls.endRenderer = [](const std::string& key) {
    Tab* found = FindTab(key);
    if (!found) return false;
    const Tab& tab = *found;
    // The start value goes along with the process id because the system may give an ended
    // renderer's id to another process.
    return EndRenderer(tab.renderer.rendererPid, tab.renderer.rendererStart) == RendererEnd::kEnded;
  };
  return calls;
}

// The poll tick hurries while browsers are being made.
class PollTabObserver : public TabObserver {
 public:
  void OnBrowserCreated() override { PollHurry(); }
};

// The subsystems hear of every tab's life in this order, and their states end in the
// reverse order.
void InstallSubsystems() {
  // Static, because the observer is registered by address and has to outlive this function.
  static PollTabObserver poll;
  AddTabObserver(&poll);
  InstallOwner();
  InstallTabs();
  InstallHosting();
  InstallDevTools();
  InstallScripting();
  InstallQuestions();
  InstallPage();
  InstallInput();
  InstallCapture();
  InstallInspect();
  InstallMenus();
  InstallHealth();
  InstallMedia();
  InstallPush();
  InstallLifecycle();
  InstallPageHooks();
  InstallMediaHooks();
  InstallAppLevel();
  InstallFontPreferences();
  InstallBlocking();
  InstallExtensions();
}

}  // namespace

App::App(std::string socketPath, std::string bundlePath)
    : socketPath_(std::move(socketPath)), bundlePath_(std::move(bundlePath)) {
  // The descriptor stands for the directory itself and not for its name, so it stays with the
  // bundle when that is moved or renamed. If opening fails it is negative, and CurrentBundle falls
  // back to the path given here.
  bundleFd_ = open(bundlePath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_PATH);
}

App::~App() { TearDown(); }

void App::OnBeforeCommandLineProcessing(const CefString& processType,
                                        CefRefPtr<CefCommandLine> commandLine) {
  InstallNotices(commandLine, CurrentBundle());
  ApplyBrowserSwitchPolicy(commandLine, dataRoot);
  AddToolbarDiagnosticsSwitch(commandLine);
}

void App::OnContextInitialized() {
  Mark("context-initialized", "");
  flags.contextReady = true;
  TraceLaunch(dataRoot, "core.context-ready");
  // A shutdown asked for before the context was ready is carried out now, before the socket is
  // opened.
  if (flags.shutdownRequested) {
    Shutdown();
    return;
  }
  base::Log(base::Level::kInfo, "NuvCore canonical root: %s", dataRoot.c_str());
  // Without the socket no owner can reach the engine, so the failure is noted and the message loop
  // ends before any hook is set or polling starts.
  if (!transport.Start(socketPath_)) {
    base::Log(base::Level::kError, "Cannot bind private NuvCore socket");
    socketBindFailed_ = true;
    QuitMessageLoopOnce();
    return;
  }
  transport.onMessage = Request;
  transport.onShed = MakeShedHook(ShedCalls());
  transport.onAccepted = original_caller::ConnectionAccepted;
  transport.onDropped = original_caller::ConnectionDropped;
  transport.onClose = ConnectionLost;
  transport.onPeerClosed = [](const char* reason) { BeginShutdown(reason); };
  StartPollTick();
}

void App::OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> commandLine) {
  std::string type = commandLine->GetSwitchValue("type").ToString();
  std::string helper = HelperNameFor(commandLine);
  std::string bundle = CurrentBundle();
  // For a helper named H this gives <bundle>/Contents/Frameworks/H.app/Contents/MacOS/H. The
  // program and both path switches come from one reading of the bundle's place, so a child's paths
  // agree with each other even if the bundle is moved meanwhile.
  std::string path = bundle + "/Contents/Frameworks/" + helper + ".app/Contents/MacOS/" + helper;
  base::Log(base::Level::kInfo, "NuvCore child %s: %s -> %s", type.c_str(),
            commandLine->GetProgram().ToString().c_str(), path.c_str());
  TraceLaunch(dataRoot, "core.child." + type, path);
  commandLine->SetProgram(path);
  commandLine->AppendSwitchWithValue("main-bundle-path", bundle);
  commandLine->AppendSwitchWithValue(
      "framework-dir-path", bundle + "/Contents/Frameworks/Chromium Embedded Framework.framework");
}

void App::OnExtensionConsent(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> details,
                             CefRefPtr<CefExtensionConsentCallback> callback) {
  // The nc:: is needed here and in the three forwarders below: inside the class the bare name
  // means this method, which would then call itself without end.
  nc::OnExtensionConsent(browser, details, callback);
}

void App::OnExtensionConsentWithdrawn(const CefString& request) {
  nc::OnExtensionConsentWithdrawn(request.ToString());
}

void App::OnExtensionDesktopMedia(CefRefPtr<CefBrowser> browser,
                                  CefRefPtr<CefDictionaryValue> details,
                                  CefRefPtr<CefExtensionDesktopMediaCallback> callback) {
  nc::OnExtensionDesktopMedia(browser, details, callback);
}

void App::OnExtensionDesktopMediaWithdrawn(const CefString& request) {
  nc::OnExtensionDesktopMediaWithdrawn(request.ToString());
}

CefRefPtr<CefClient> App::GetDefaultClient() { return new Client("", "", "", "", true, nullptr); }

void App::OnBrowserProcessLost() {
  // Its tabs have closed already; without it the engine would answer every later
  // request for its profiles with a failure, so it ends and says why by its status.
  browserLost_ = true;
  BeginShutdown("a Chromium of the engine keeps dying");
}

// Asks the system where the directory opened at construction is now. If /a/N.app was opened and
// then moved to /b/N.app, the link reads /b/N.app. For a deleted directory Linux adds " (deleted)"
// to the link's text, so the check for Contents/Frameworks fails and the first known path is
// returned. Errors are collected in the error code and not thrown.
std::string App::CurrentBundle() const {
  if (bundleFd_ >= 0) {
    std::error_code error;
    std::filesystem::path now =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(bundleFd_), error);
    if (!error && !now.empty() &&
        std::filesystem::is_directory(now / "Contents/Frameworks", error)) {
      return now.string();
    }
  }
  return bundlePath_;
}

CefRefPtr<App> MakeApp(const std::string& root, const std::string& socketPath) {
  // Set first, so that the subsystems can already read the data root while they are installed.
  dataRoot = root;
  InstallSubsystems();
  return CefRefPtr<App>(new App(socketPath, MainBundlePath()));
}

std::string MainBundlePath() {
  // Each parent_path drops one level: /x/NuvCore.app/Contents/MacOS/NuvCore loses the program,
  // MacOS and Contents, which leaves /x/NuvCore.app.
  std::filesystem::path executable = base::ProcessExecutable(getpid());
  // …/NuvCore.app/Contents/MacOS/NuvCore
  return executable.parent_path().parent_path().parent_path().string();
}

}  // namespace nc
