// The backend's launch and lifetime: starting Chromium on its profile folder and
// connecting to it, and the orderly and the unexpected end. The protocol itself is in
// connection/ (devtools_connection.h, message_routing.cc), targets and pages in
// target_tracking.cc, the Chromium of each further persistent profile in
// profile_chromium.cc and profile_chromiums.h.
#include "platform/cef/chromium/chromium_backend.h"

#include <ftw.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/base/folders.h"
#include "platform/cef/chromium/chromium_switches.h"
#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/page/page.h"
#include "platform/cef/chromium/profiles/profile_folder.h"

namespace cef::chromium {
namespace {

// NUV_CHROMIUM_STDERR set (and not "0"): Chromium's own output reaches the program's
// standard error even where the program asked for it to be hidden, so that a user can
// read why Chromium died.
bool ChromiumOutputWanted() {
  static const bool wanted = [] {
    const char* value = getenv("NUV_CHROMIUM_STDERR");
    return value && *value && strcmp(value, "0") != 0;
  }();
  return wanted;
}

// "status 139, killed by SIGSEGV": a status above 128 is 128 + the signal that ended
// the process (BrowserProcess::ReapStatus).
std::string DescribeExit(int status) {
  std::string text = "status " + std::to_string(status);
  if (status > 128 && status < 128 + NSIG) {
    const char* name = sigabbrev_np(status - 128);
    text += ", killed by " +
            (name ? "SIG" + std::string(name) : "signal " + std::to_string(status - 128));
  }
  return text;
}

void RemoveProfileTree(const std::string& path) {
  nftw(
      path.c_str(),
      [](const char* file, const struct stat*, int, struct FTW*) { return remove(file); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

}  // namespace

ChromiumBackend::ChromiumBackend() = default;

ChromiumBackend::~ChromiumBackend() { Shutdown(); }

void ChromiumBackend::Log(base::Level level, const std::string& line) const {
  std::string text = parent_ ? "profile " + root_cache_path_ + ": " + line : line;
  base::Log(level, "cef: %s", text.c_str());
}

int ChromiumBackend::NextBrowserId() {
  return parent_ ? parent_->NextBrowserId() : next_browser_id_++;
}

int ChromiumBackend::NextPopupId() { return parent_ ? parent_->NextPopupId() : next_popup_id_++; }

bool ChromiumBackend::Initialize(const CefSettings& settings,
                                 CefRefPtr<CefCommandLine> command_line,
                                 CefRefPtr<CefApp> application, Host* host) {
  if (running_) {
    Log(base::Level::kError, "CefInitialize was called twice");
    exit_code_ = 1;
    return false;
  }
  host_ = host;
  application_ = application;
  settings_ = settings;
  command_line_ = command_line;
  shutting_down_ = false;
  if (!StartChromium(settings, command_line)) {
    connection_.Close(2);
    child_launches_.reset();
    if (!temporary_profile_.empty()) RemoveProfileTree(temporary_profile_);
    temporary_profile_.clear();
    return false;
  }
  running_ = true;
  global_context_ = new RequestContextImpl(this, true, false, root_cache_path_, nullptr);
  global_context_->MarkReady("");
  connection_.DrainWith([host](std::function<void()> task) { host->PostToUI(task, 0); });
  return true;
}

bool ChromiumBackend::StartChromium(const CefSettings& settings,
                                    CefRefPtr<CefCommandLine> command_line) {
  // A write to a pipe whose reader is gone must fail, not kill the program.
  signal(SIGPIPE, SIG_IGN);

  root_cache_path_ = settings.root_cache_path.empty() ? settings.cache_path.ToString()
                                                      : settings.root_cache_path.ToString();
  if (root_cache_path_.empty()) {
    char folder[] = "/tmp/nuv-cef-XXXXXX";
    if (!mkdtemp(folder)) {
      Log(base::Level::kError,
          std::string("cannot make a temporary profile folder: ") + std::strerror(errno));
      exit_code_ = 1;
      return false;
    }
    temporary_profile_ = root_cache_path_ = folder;
  } else if (!base::MakeFolders(root_cache_path_)) {
    Log(base::Level::kError,
        "cannot create the profile folder " + root_cache_path_ + ": " + std::strerror(errno));
    exit_code_ = 1;
    return false;
  }
  // The first Chromium's user-data-dir is the root cache path, whose "Default" is the
  // global context's profile. A profile's Chromium runs on a user-data-dir of the
  // layer's whose "Default" leads to the cache path, so the profile's files sit there.
  std::string user_data_dir = root_cache_path_;
  if (parent_) {
    std::string error;
    user_data_dir = PrepareProfileFolder(root_cache_path_, &error, [this](const std::string& line) {
      Log(base::Level::kWarning, line);
    });
    if (user_data_dir.empty()) {
      Log(base::Level::kError, error);
      exit_code_ = 1;
      return false;
    }
  }

  BrowserProcess::Options options;
  const char* binary = getenv("NUV_CHROMIUM");
  options.binary = binary && *binary ? binary : kDefaultChromium;
  options.quiet = settings.log_severity == LOGSEVERITY_DISABLE && !ChromiumOutputWanted();
  options.arguments = ChromiumSwitches(settings, *command_line, user_data_dir);
  // The program gives its Chromium a session bus of its own (where web notifications go)
  // through this switch of the browser's command line.
  std::string bus = command_line->GetSwitchValue("nuv-session-bus").ToString();
  if (!bus.empty()) options.environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
  ListenForChildLaunches(settings.browser_subprocess_path.ToString(), &options);
  if (!parent_) StartAccessibilityBus(*command_line, bus);

  std::string error;
  if (!connection_.Open(options, &error)) {
    Log(base::Level::kError, error);
    exit_code_ = 127;
    return false;
  }
  if (child_launches_) child_launches_->SetBrowser(connection_.browser_pid());

  nlohmann::json version;
  if (!CallAndWait("Browser.getVersion", nlohmann::json::object(), &version, &error)) {
    Log(base::Level::kError, error);
    return false;
  }
  // "HeadlessChrome/156.0.8078.149": the four numbers after the slash.
  std::string product = StringAt(version, "product");
  if (std::sscanf(product.c_str() + std::min(product.size(), product.find('/') + 1), "%d.%d.%d.%d",
                  &version_[0], &version_[1], &version_[2], &version_[3]) != 4) {
    Log(base::Level::kError, "Chromium reported no version (\"" + product + "\")");
    exit_code_ = 1;
    return false;
  }

  // Close any first tab (a Chromium may open one all the same) before pages are attached
  // automatically, so it never becomes a browser; then attach to every new page, held
  // until the layer has set it up.
  nlohmann::json targets;
  if (!CallAndWait("Target.getTargets", nlohmann::json::object(), &targets, &error)) {
    Log(base::Level::kError, error);
    return false;
  }
  for (const auto& info : targets.value("targetInfos", nlohmann::json::array())) {
    if (StringAt(info, "type") != "page") continue;
    // Its close may still be under way when the automatic attach reaches it.
    targets_.IgnoreTarget(StringAt(info, "targetId"), true);
    nlohmann::json ignored;
    CallAndWait("Target.closeTarget", {{"targetId", StringAt(info, "targetId")}}, &ignored, &error);
  }
  // Chromium ends a profile's session, dropping its session cookies, when the profile's
  // last page closes. A profile that keeps its session cookies holds one blank page open
  // for that, never to become a browser.
  if (persist_session_cookies_) {
    nlohmann::json keeper;
    if (CallAndWait("Target.createTarget", {{"url", "about:blank"}}, &keeper, &error)) {
      targets_.IgnoreTarget(StringAt(keeper, "targetId"), true);
    } else {
      Log(base::Level::kWarning,
          "session cookies will not outlive the profile's last tab: " + error);
    }
  }
  nlohmann::json auto_attach = {
      {"autoAttach", true},
      {"waitForDebuggerOnStart", true},
      {"flatten", true},
      // Extension workers too: the worker watch holds each
      // before its first script (extension_worker_watch.h).
      {"filter",
       {{{"type", "page"}, {"exclude", false}}, {{"type", "service_worker"}, {"exclude", false}}}}};
  nlohmann::json ignored;
  if (!CallAndWait("Target.setAutoAttach", auto_attach, &ignored, &error)) {
    Log(base::Level::kError, error);
    return false;
  }
  // Target discovery is what reports a renderer's end with its cause
  // (Target.targetCrashed).
  nlohmann::json discover = {{"discover", true}, {"filter", {{{"type", "page"}}}}};
  if (!CallAndWait("Target.setDiscoverTargets", discover, &ignored, &error)) {
    Log(base::Level::kError, error);
    return false;
  }
  // Requests of no page pause on the browser session (request_interception.h).
  if (!CallAndWait("Fetch.enable", RequestInterception::BrowserEnableParams(), &ignored, &error)) {
    Log(base::Level::kError, error);
    return false;
  }
  return true;
}

void ChromiumBackend::ListenForChildLaunches(const std::string& helper,
                                             BrowserProcess::Options* options) {
  child_launches_.reset();
  // The same test as for passing the helper to Chromium (chromium_switches.cc).
  if (helper.empty() || access(helper.c_str(), X_OK) != 0) return;
  Host* host = host_;
  CefRefPtr<CefApp> application = application_;
  auto decide = [application](const std::vector<std::string>& argv) {
    CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
    std::vector<const char*> items;
    for (const std::string& item : argv) items.push_back(item.c_str());
    command_line->InitFromArgv(static_cast<int>(items.size()), items.data());
    CefRefPtr<CefBrowserProcessHandler> handler =
        application ? application->GetBrowserProcessHandler() : nullptr;
    if (handler) handler->OnBeforeChildProcessLaunch(command_line);
    std::vector<CefString> decided;
    command_line->GetArgv(decided);
    std::vector<std::string> result;
    for (const CefString& item : decided) result.push_back(item.ToString());
    return result;
  };
  auto listener = std::make_unique<ChildLaunchListener>(
      helper, [host](std::function<void()> task) { host->PostToUI(std::move(task), 0); }, decide);
  std::string error;
  if (!listener->Start(&error)) {
    Log(base::Level::kWarning, "children start without the program's decision: " + error);
    return;
  }
  options->environment.push_back(listener->EnvironmentEntry());
  child_launches_ = std::move(listener);
}

void ChromiumBackend::Shutdown() {
  profiles_.StopAll();
  if (!connection_.open()) return;
  bool orderly = running_;
  // From here on only answers count: no callback reaches the program while it stops.
  shutting_down_ = true;
  if (orderly && persist_session_cookies_) SaveSessionCookies();
  running_ = false;
  // Their answers find the backend stopped and go no further.
  certificate_reads_.JoinAll();
  native_toolbar_reads_.StopAll();
  connection_.Close(3);
  child_launches_.reset();
  accessibility_bus_.Stop();
  accessibility_session_bus_.clear();
  // Pages still open end without callbacks: the program is going away.
  auto pages = targets_.pages();
  for (auto& entry : pages) entry.second->Finalize(false);
  targets_.ForgetTargets();
  connection_.ForgetSessions();
  connection_.ForgetCalls();
  global_context_ = nullptr;
  application_ = nullptr;
  if (!temporary_profile_.empty()) RemoveProfileTree(temporary_profile_);
  temporary_profile_.clear();
}

void ChromiumBackend::OnBrowserProcessGone() {
  if (shutting_down_ || !running_) return;
  running_ = false;
  int status = connection_.ReapStatus(2);
  Log(base::Level::kError, "Chromium exited unexpectedly (" + DescribeExit(status) + "); its " +
                               std::to_string(targets_.pages().size()) +
                               " browsers closed, and it starts again when next needed");
  // Creations still on the way end here: their targets can never come.
  connection_.ForgetCalls();
  targets_.ForgetCreations();
  renderer_tracer_.Clear();
  extension_hooks_.OnChromiumGone();
  // Extension tab reports and page checks still waiting for the helper's answers can
  // never have them: the hand-overs they held back end with their pages.
  targets_.ForgetExtensionChecks();
  CloseExtensionPopups();
  auto pages = targets_.pages();
  for (auto& entry : pages) entry.second->Finalize(true);
}

// Chromium publishes its own interface (its windows, toolbars and menus) to assistive
// technology only with --force-renderer-accessibility, and only when an accessibility bus
// is announced on its session bus when it starts. Without a session bus of the program's
// there is none to announce it on: the user's own desktop bus is left alone.
void ChromiumBackend::StartAccessibilityBus(const CefCommandLine& command_line,
                                            const std::string& session_bus) {
  if (!command_line.HasSwitch("force-renderer-accessibility")) return;
  if (session_bus.empty()) {
    Log(base::Level::kWarning, "no session bus of the program: Chromium's interface stays unread");
    return;
  }
  std::string error;
  if (!accessibility_bus_.Start(session_bus, &error)) {
    Log(base::Level::kWarning, "no accessibility bus: " + error);
    return;
  }
  accessibility_session_bus_ = session_bus;
}

std::string ChromiumBackend::AccessibilitySessionBus() const {
  return parent_ ? parent_->AccessibilitySessionBus() : accessibility_session_bus_;
}

}  // namespace cef::chromium
