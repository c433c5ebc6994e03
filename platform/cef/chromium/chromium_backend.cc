#include "platform/cef/chromium/chromium_backend.h"

#include <ftw.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "platform/cef/chromium/page.h"
#include "platform/cef/chromium/profile_folder.h"
#include "platform/cef/chromium/session_cookies.h"

namespace cef::chromium {
namespace {

constexpr const char* kDefaultChromium = "/usr/lib/chromium/chromium";
// How long Chromium may take to answer at start-up (it usually takes under a second);
// NUV_CEF_START_TIMEOUT (seconds) changes it.
double StartSeconds() {
  const char* text = getenv("NUV_CEF_START_TIMEOUT");
  double seconds = text ? std::atof(text) : 0;
  return seconds > 0 ? seconds : 30;
}
// Omnibox pages that headless Chromium makes for itself and that nobody uses.
constexpr const char* kUnusedFeatures =
    "WebUIOmniboxPopup,WebUIOmniboxFullPopup,WebUIOmniboxAimPopup";
// Switches the layer owns: the engine's values would break the pipe or the profile.
const char* const kLayerSwitches[] = {"headless", "remote-debugging-pipe", "remote-debugging-port",
                                      "user-data-dir", "remote-debugging-io-pipes"};

std::string StringAt(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void LogLine(const std::string& line) { std::fprintf(stderr, "cef: %s\n", line.c_str()); }

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool MakeFolders(const std::string& path) {
  std::string partial;
  std::stringstream parts(path);
  for (std::string part; std::getline(parts, part, '/');) {
    partial += part + "/";
    if (part.empty()) continue;
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

void RemoveTree(const std::string& path) {
  nftw(
      path.c_str(),
      [](const char* file, const struct stat*, int, struct FTW*) { return remove(file); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

// The window features of window.open as the popup callback wants them.
CefPopupFeatures ParseWindowFeatures(const nlohmann::json& features) {
  CefPopupFeatures result;
  if (!features.is_array()) return result;
  for (const auto& item : features) {
    if (!item.is_string()) continue;
    std::string feature = item.get<std::string>();
    size_t equals = feature.find('=');
    std::string name = feature.substr(0, equals);
    int number = equals == std::string::npos ? 0 : std::atoi(feature.c_str() + equals + 1);
    if (name == "width") {
      result.width = number;
      result.widthSet = true;
    } else if (name == "height") {
      result.height = number;
      result.heightSet = true;
    } else if (name == "left" || name == "screenx") {
      result.x = number;
      result.xSet = true;
    } else if (name == "top" || name == "screeny") {
      result.y = number;
      result.ySet = true;
    } else if (name == "popup") {
      result.isPopup = true;
    }
  }
  if (result.widthSet || result.heightSet) result.isPopup = true;
  return result;
}

}  // namespace

ChromiumBackend::ChromiumBackend() = default;

ChromiumBackend::~ChromiumBackend() { Shutdown(); }

void ChromiumBackend::Log(const std::string& line) const {
  LogLine(parent_ ? "profile " + root_cache_path_ + ": " + line : line);
}

int ChromiumBackend::NextBrowserId() {
  return parent_ ? parent_->NextBrowserId() : next_browser_id_++;
}

int ChromiumBackend::NextPopupId() { return parent_ ? parent_->NextPopupId() : next_popup_id_++; }

// ---- start-up ----

bool ChromiumBackend::Initialize(const CefSettings& settings,
                                 CefRefPtr<CefCommandLine> command_line,
                                 CefRefPtr<CefApp> application, Host* host) {
  if (running_) {
    Log("CefInitialize was called twice");
    exit_code_ = 1;
    return false;
  }
  host_ = host;
  application_ = application;
  settings_ = settings;
  command_line_ = command_line;
  shutting_down_ = false;
  if (!StartChromium(settings, command_line)) {
    if (process_) process_->Stop(2);
    process_.reset();
    if (!temporary_profile_.empty()) RemoveTree(temporary_profile_);
    temporary_profile_.clear();
    return false;
  }
  running_ = true;
  global_context_ = new RequestContextImpl(this, true, false, root_cache_path_, nullptr);
  global_context_->MarkReady("");
  process_->PostDrainsWith([host](std::function<void()> task) { host->PostToUI(task, 0); },
                           [this] { Drain(); });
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
      Log(std::string("cannot make a temporary profile folder: ") + std::strerror(errno));
      exit_code_ = 1;
      return false;
    }
    temporary_profile_ = root_cache_path_ = folder;
  } else if (!MakeFolders(root_cache_path_)) {
    Log("cannot create the profile folder " + root_cache_path_ + ": " + std::strerror(errno));
    exit_code_ = 1;
    return false;
  }
  // The first Chromium's user-data-dir is the root cache path, whose "Default" is the
  // global context's profile. A profile's Chromium runs on a user-data-dir of the
  // layer's whose "Default" leads to the cache path, so the profile's files sit there.
  std::string user_data_dir = root_cache_path_;
  if (parent_) {
    std::string error;
    user_data_dir = PrepareProfileFolder(root_cache_path_, &error,
                                         [this](const std::string& line) { Log(line); });
    if (user_data_dir.empty()) {
      Log(error);
      exit_code_ = 1;
      return false;
    }
  }

  BrowserProcess::Options options;
  const char* binary = getenv("NUV_CHROMIUM");
  options.binary = binary && *binary ? binary : kDefaultChromium;
  options.quiet = settings.log_severity == LOGSEVERITY_DISABLE;
  auto& args = options.arguments;
  args = {"--headless=new",
          "--remote-debugging-pipe",
          "--user-data-dir=" + user_data_dir,
          "--no-first-run",
          "--no-default-browser-check",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync",
          "--disable-quic",
          "--disable-gpu"};
  // Chromium's sandbox needs a non-root user.
  if (geteuid() == 0) args.push_back("--no-sandbox");
  if (!settings.locale.empty()) args.push_back("--lang=" + settings.locale.ToString());
  if (!settings.accept_language_list.empty()) {
    args.push_back("--accept-lang=" + settings.accept_language_list.ToString());
  }
  bool has_disable_features = false;
  for (const auto& [name, value] : command_line->ordered_switches()) {
    bool owned = false;
    for (const char* layer_switch : kLayerSwitches) owned |= name == layer_switch;
    if (owned) continue;
    if (name == "disable-features") {
      has_disable_features = true;
      args.push_back("--disable-features=" + (value.empty() ? std::string() : value + ",") +
                     kUnusedFeatures);
    } else {
      args.push_back(value.empty() ? "--" + name : "--" + name + "=" + value);
    }
  }
  if (!has_disable_features) args.push_back(std::string("--disable-features=") + kUnusedFeatures);
  // No first tab: every page is one the program asked for. A first tab would start a
  // renderer only to be closed, while the program's own first tab waits for the CPU.
  args.push_back("--no-startup-window");

  process_ = std::make_unique<BrowserProcess>();
  std::string error;
  if (!process_->Start(options, &error)) {
    Log(error);
    exit_code_ = 127;
    return false;
  }

  nlohmann::json version;
  if (!CallAndWait("Browser.getVersion", nlohmann::json::object(), &version, &error)) {
    Log(error);
    return false;
  }
  // "HeadlessChrome/156.0.8078.149": the four numbers after the slash.
  std::string product = StringAt(version, "product");
  if (std::sscanf(product.c_str() + std::min(product.size(), product.find('/') + 1), "%d.%d.%d.%d",
                  &version_[0], &version_[1], &version_[2], &version_[3]) != 4) {
    Log("Chromium reported no version (\"" + product + "\")");
    exit_code_ = 1;
    return false;
  }

  // Close any first tab (a Chromium may open one all the same) before pages are attached
  // automatically, so it never becomes a browser; then attach to every new page, held
  // until the layer has set it up.
  nlohmann::json targets;
  if (!CallAndWait("Target.getTargets", nlohmann::json::object(), &targets, &error)) {
    Log(error);
    return false;
  }
  for (const auto& info : targets.value("targetInfos", nlohmann::json::array())) {
    if (StringAt(info, "type") != "page") continue;
    // Its close may still be under way when the automatic attach reaches it.
    ignored_targets_.insert(StringAt(info, "targetId"));
    nlohmann::json ignored;
    CallAndWait("Target.closeTarget", {{"targetId", StringAt(info, "targetId")}}, &ignored, &error);
  }
  // Chromium ends a profile's session, dropping its session cookies, when the profile's
  // last page closes. A profile that keeps its session cookies holds one blank page open
  // for that, never to become a browser.
  if (persist_session_cookies_) {
    nlohmann::json keeper;
    if (CallAndWait("Target.createTarget", {{"url", "about:blank"}}, &keeper, &error)) {
      ignored_targets_.insert(StringAt(keeper, "targetId"));
    } else {
      Log("session cookies will not outlive the profile's last tab: " + error);
    }
  }
  nlohmann::json auto_attach = {{"autoAttach", true},
                                {"waitForDebuggerOnStart", true},
                                {"flatten", true},
                                {"filter", {{{"type", "page"}, {"exclude", false}}}}};
  nlohmann::json ignored;
  if (!CallAndWait("Target.setAutoAttach", auto_attach, &ignored, &error)) {
    Log(error);
    return false;
  }
  // Target discovery is what reports a renderer's end with its cause
  // (Target.targetCrashed).
  nlohmann::json discover = {{"discover", true}, {"filter", {{{"type", "page"}}}}};
  if (!CallAndWait("Target.setDiscoverTargets", discover, &ignored, &error)) {
    Log(error);
    return false;
  }
  return true;
}

CefRefPtr<RequestContextImpl> ChromiumBackend::StartProfile(
    ChromiumBackend* parent, const std::string& cache_path, bool persist_session_cookies,
    CefRefPtr<CefRequestContextHandler> handler) {
  parent_ = parent;
  host_ = parent->host_;
  application_ = parent->application_;
  root_cache_path_ = cache_path;
  persist_session_cookies_ = persist_session_cookies;
  settings_ = parent->settings_;
  settings_.root_cache_path = cache_path;
  settings_.cache_path = cache_path;
  command_line_ = parent->command_line_;
  if (!StartChromium(settings_, command_line_)) {
    if (process_) process_->Stop(2);
    process_.reset();
    return nullptr;
  }
  running_ = true;
  if (persist_session_cookies_) RestoreSessionCookies();
  global_context_ = new RequestContextImpl(this, false, false, cache_path, handler);
  process_->PostDrainsWith([host = host_](std::function<void()> task) { host->PostToUI(task, 0); },
                           [this] { Drain(); });
  CefRefPtr<RequestContextImpl> context = global_context_;
  host_->PostToUI([context] { context->MarkReady(""); }, 0);
  return context;
}

bool ChromiumBackend::CallAndWait(const std::string& method, nlohmann::json params,
                                  nlohmann::json* result, std::string* error) {
  bool answered = false;
  bool failed = false;
  Call("", method, std::move(params),
       [&](const nlohmann::json& answer, const nlohmann::json* problem) {
         answered = true;
         if (problem) {
           failed = true;
           *error = method + " failed: " + problem->dump();
         } else {
           *result = answer;
         }
       });
  double limit = StartSeconds();
  double deadline = Now() + limit;
  while (!answered) {
    double left = deadline - Now();
    if (left <= 0) {
      char text[96];
      std::snprintf(text, sizeof text, "Chromium did not answer %s within %g s", method.c_str(),
                    limit);
      *error = text;
      exit_code_ = 1;
      return false;
    }
    process_->WaitForMessages(left);
    bool ended = false;
    std::vector<nlohmann::json> messages = process_->TakeMessages(&ended);
    for (auto& message : messages) {
      if (shutting_down_ && !message.contains("id")) continue;
      HandleMessage(message);
    }
    if (!answered && ended) {
      int status = process_->ReapStatus(5);
      exit_code_ = status > 0 ? status : 1;
      *error = "Chromium exited during start-up (status " + std::to_string(status) + ")";
      return false;
    }
  }
  if (failed) exit_code_ = 1;
  return !failed;
}

bool ChromiumBackend::Restart() {
  if (!parent_ || running_ || shutting_down_) return false;
  Log("Chromium is gone; starting it again");
  if (process_) process_->Stop(0);
  process_.reset();
  // Everything of the old process went with its pages (OnBrowserProcessGone).
  pending_.clear();
  sessions_.clear();
  pages_.clear();
  pages_by_target_.clear();
  expected_targets_.clear();
  unclaimed_targets_.clear();
  ignored_targets_.clear();
  creations_in_flight_ = 0;
  if (!StartChromium(settings_, command_line_)) {
    if (process_) process_->Stop(2);
    process_.reset();
    return false;
  }
  running_ = true;
  if (persist_session_cookies_) RestoreSessionCookies();
  process_->PostDrainsWith([host = host_](std::function<void()> task) { host->PostToUI(task, 0); },
                           [this] { Drain(); });
  return true;
}

void ChromiumBackend::RestoreSessionCookies() {
  std::string error;
  std::optional<nlohmann::json> saved =
      TakeSessionCookies(SessionCookiesPath(root_cache_path_), &error);
  if (!error.empty()) Log(error);
  if (!saved || saved->empty()) return;
  nlohmann::json ignored;
  if (!CallAndWait("Storage.setCookies", {{"cookies", *saved}}, &ignored, &error)) {
    Log("cannot restore the session cookies: " + error);
  }
}

void ChromiumBackend::SaveSessionCookies() {
  nlohmann::json result;
  std::string error;
  if (!CallAndWait("Storage.getCookies", nlohmann::json::object(), &result, &error)) {
    Log("cannot save the session cookies: " + error);
    return;
  }
  nlohmann::json params = SessionCookieParams(result.value("cookies", nlohmann::json::array()));
  if (!::cef::chromium::SaveSessionCookies(SessionCookiesPath(root_cache_path_), params, &error)) {
    Log("cannot save the session cookies: " + error);
  }
}

// ---- shutdown ----

void ChromiumBackend::Shutdown() {
  for (auto& [path, profile] : profiles_) {
    profile->Shutdown();
    stopped_profiles_.push_back(std::move(profile));
  }
  profiles_.clear();
  if (!process_) return;
  bool orderly = running_;
  // From here on only answers count: no callback reaches the program while it stops.
  shutting_down_ = true;
  if (orderly && persist_session_cookies_) SaveSessionCookies();
  running_ = false;
  process_->Stop(3);
  process_.reset();
  // Pages still open end without callbacks: the program is going away.
  auto pages = pages_;
  for (auto& entry : pages) entry.second->Finalize(false);
  pages_.clear();
  pages_by_target_.clear();
  sessions_.clear();
  pending_.clear();
  expected_targets_.clear();
  unclaimed_targets_.clear();
  ignored_targets_.clear();
  global_context_ = nullptr;
  application_ = nullptr;
  if (!temporary_profile_.empty()) RemoveTree(temporary_profile_);
  temporary_profile_.clear();
}

void ChromiumBackend::OnBrowserProcessGone() {
  if (shutting_down_ || !running_) return;
  running_ = false;
  int status = process_->ReapStatus(2);
  Log("Chromium exited unexpectedly (status " + std::to_string(status) + "); its browsers closed");
  // Creations still on the way end here: their targets can never come.
  pending_.clear();
  expected_targets_.clear();
  renderer_tracer_.Clear();
  auto pages = pages_;
  for (auto& entry : pages) entry.second->Finalize(true);
}

// ---- the protocol ----

void ChromiumBackend::Call(const std::string& session_id, const std::string& method,
                           nlohmann::json params, Reply reply) {
  if (!process_) return;
  int id = next_wire_id_++;
  nlohmann::json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session_id.empty()) message["sessionId"] = session_id;
  PendingCall pending;
  pending.reply = std::move(reply);
  pending_[id] = std::move(pending);
  process_->Send(message.dump());
}

bool ChromiumBackend::SendEngineMessage(Page& page, nlohmann::json message, int engine_id,
                                        const std::string& engine_session) {
  if (!running_ || page.engine_session().empty()) return false;
  int id = next_wire_id_++;
  PendingCall pending;
  pending.engine = true;
  pending.browser_id = page.GetIdentifier();
  pending.engine_id = engine_id;
  pending.engine_session = engine_session;
  pending.resets_history =
      engine_session.empty() && StringAt(message, "method") == "Page.resetNavigationHistory";
  pending_[id] = std::move(pending);
  message["id"] = id;
  message["sessionId"] = engine_session.empty() ? page.engine_session() : engine_session;
  process_->Send(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return true;
}

void ChromiumBackend::Drain() {
  if (!process_) return;
  bool ended = false;
  std::vector<nlohmann::json> messages = process_->TakeMessages(&ended);
  for (auto& message : messages) {
    if (!process_) return;  // shut down by a callback
    HandleMessage(message);
  }
  if (ended && process_) OnBrowserProcessGone();
}

void ChromiumBackend::HandleMessage(nlohmann::json& message) {
  if (message.contains("id")) {
    HandleAnswer(message);
    return;
  }
  std::string method = StringAt(message, "method");
  if (method.empty()) {
    Log("dropped a DevTools message without id or method");
    return;
  }
  std::string session_id = StringAt(message, "sessionId");
  if (session_id.empty()) {
    HandleBrowserEvent(method, message.value("params", nlohmann::json::object()));
    return;
  }
  auto entry = sessions_.find(session_id);
  if (entry == sessions_.end()) return;  // a session that is already gone
  SessionEntry copy = entry->second;     // the handlers may change the map
  HandleSessionMessage(copy, session_id, message);
}

void ChromiumBackend::HandleAnswer(nlohmann::json& message) {
  auto id = message.find("id");
  if (!id->is_number_integer()) {
    Log("dropped a DevTools answer with a malformed id");
    return;
  }
  auto it = pending_.find(id->get<int>());
  // No entry: the command's browser has closed since (its entries went with it).
  if (it == pending_.end()) return;
  PendingCall call = std::move(it->second);
  pending_.erase(it);
  if (!call.engine) {
    if (!call.reply) return;
    auto error = message.find("error");
    if (error != message.end()) {
      call.reply(nlohmann::json(), &*error);
    } else {
      call.reply(message.value("result", nlohmann::json::object()), nullptr);
    }
    return;
  }
  auto page = pages_.find(call.browser_id);
  if (page == pages_.end()) return;  // the browser closed meanwhile
  // Back to the engine's own terms: its id, and its session (none for the top one).
  message["id"] = call.engine_id;
  if (call.engine_session.empty()) {
    message.erase("sessionId");
  } else {
    message["sessionId"] = call.engine_session;
  }
  CefRefPtr<Page> keep = page->second;
  // The engine reads CanGoBack() as soon as its answer arrives.
  if (call.resets_history && !message.contains("error")) keep->OnHistoryReset();
  keep->DeliverToEngine(message);
}

void ChromiumBackend::HandleSessionMessage(const SessionEntry& entry, const std::string& session_id,
                                           nlohmann::json& message) {
  std::string method = StringAt(message, "method");
  if (entry.kind == SessionKind::kLayer) {
    entry.page->OnLayerEvent(method, message.value("params", nlohmann::json::object()));
    return;
  }
  // The engine's own auto-attached children belong to its page from now on.
  if (method == "Target.attachedToTarget") {
    std::string child = StringAt(message.value("params", nlohmann::json::object()), "sessionId");
    if (!child.empty()) AddEngineChildSession(*entry.page, child);
  }
  if (entry.kind == SessionKind::kEngine) message.erase("sessionId");
  entry.page->DeliverToEngine(message);
  if (method == "Target.detachedFromTarget") {
    RemoveSession(StringAt(message.value("params", nlohmann::json::object()), "sessionId"));
  }
}

void ChromiumBackend::AddEngineChildSession(Page& page, const std::string& session_id) {
  page.AddEngineChild(session_id);
  sessions_[session_id] = {&page, SessionKind::kEngineChild};
}

void ChromiumBackend::RemoveSession(const std::string& session_id) {
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return;
  if (it->second.kind == SessionKind::kEngineChild) it->second.page->RemoveEngineChild(session_id);
  sessions_.erase(it);
}

void ChromiumBackend::HandleBrowserEvent(const std::string& method, const nlohmann::json& params) {
  if (method == "Target.attachedToTarget") {
    OnTargetAttached(StringAt(params, "sessionId"),
                     params.value("targetInfo", nlohmann::json::object()));
  } else if (method == "Target.detachedFromTarget") {
    OnTargetDetached(StringAt(params, "sessionId"));
  } else if (method == "Target.targetCrashed") {
    auto page = pages_by_target_.find(StringAt(params, "targetId"));
    if (page == pages_by_target_.end()) return;
    CefRefPtr<Page> keep = page->second;
    auto code = params.find("errorCode");
    keep->OnRendererTerminated(StringAt(params, "status"),
                               code != params.end() && code->is_number_integer() ? code->get<int>() : 0);
  }
}

// ---- targets and browsers ----

bool ChromiumBackend::CreateBrowser(const CefWindowInfo&, CefRefPtr<CefClient> client,
                                    const CefString& url, const CefBrowserSettings& settings,
                                    CefRefPtr<CefDictionaryValue> extra_info,
                                    CefRefPtr<CefRequestContext> request_context) {
  return CreateHostedBrowser(client, url, settings, extra_info, request_context, nullptr);
}

bool ChromiumBackend::CreateHostedBrowser(CefRefPtr<CefClient> client, const CefString& url,
                                          const CefBrowserSettings&, CefRefPtr<CefDictionaryValue>,
                                          CefRefPtr<CefRequestContext> request_context,
                                          CefRefPtr<HostedView> view) {
  if (!running_) return false;
  CefRefPtr<RequestContextImpl> context =
      request_context ? dynamic_cast<RequestContextImpl*>(request_context.get())
                      : global_context_.get();
  if (!context || context->failed()) return false;
  if (context->backend() != this) {
    // A context of another profile: its own Chromium makes the browser, started again
    // when it died.
    ChromiumBackend* profile = context->backend();
    if (!profile->running() && !profile->Restart()) return false;
    return profile->CreateHostedBrowser(client, url, CefBrowserSettings(), nullptr, context, view);
  }
  Creation creation{client, url, context, view, view ? WatchCreation(view) : nullptr};
  context->WhenReady([this, creation] {
    if (running_) StartCreation(creation);
  });
  return true;
}

void ChromiumBackend::StartCreation(Creation creation) {
  // Until its answer, a new target without an opener may be this one.
  ++creations_in_flight_;
  nlohmann::json params = {{"url", "about:blank"}};
  // A hosted page needs a window of its own: in a shared window only the front tab is
  // visible to its page.
  if (creation.view) params["newWindow"] = true;
  if (!creation.context->browser_context_id().empty()) {
    params["browserContextId"] = creation.context->browser_context_id();
  }
  Call("", "Target.createTarget", std::move(params),
       [this, creation](const nlohmann::json& result, const nlohmann::json* error) {
         --creations_in_flight_;
         if (error) {
           Log("cannot create a browser: " + error->dump());
         } else {
           std::string target_id = StringAt(result, "targetId");
           auto unclaimed = unclaimed_targets_.find(target_id);
           if (unclaimed != unclaimed_targets_.end()) {
             Unclaimed found = std::move(unclaimed->second);
             unclaimed_targets_.erase(unclaimed);
             Own(found.set_up, creation.client, creation.context, creation.url, creation.view,
                 creation.watch);
           } else {
             expected_targets_[target_id] = creation;
           }
         }
         ClaimUnknownTargets();
       });
}

void ChromiumBackend::OnTargetAttached(const std::string& session_id, const nlohmann::json& info) {
  if (session_id.empty()) return;
  std::string target_id = StringAt(info, "targetId");
  // The layer's own second attach (the engine's session) and the first tab, closing.
  if (pages_by_target_.count(target_id) || ignored_targets_.count(target_id)) return;
  if (StringAt(info, "type") != "page") {
    Call(session_id, "Runtime.runIfWaitingForDebugger");
    Call("", "Target.detachFromTarget", {{"sessionId", session_id}});
    return;
  }
  auto expected = expected_targets_.find(target_id);
  if (expected != expected_targets_.end()) {
    Creation creation = std::move(expected->second);
    expected_targets_.erase(expected);
    SetUpPage(creation.client, creation.url, creation.context, session_id, info, 0,
              creation.view, creation.watch);
    return;
  }
  auto opener = pages_by_target_.find(StringAt(info, "openerId"));
  if (opener != pages_by_target_.end() && !opener->second->closed()) {
    CefRefPtr<Page> keep = opener->second;
    HandlePopup(*keep, session_id, info);
    return;
  }
  // Ours (its createTarget answer is still on the way) or made by Chromium itself. Either
  // way its sessions are set up the same, so that starts now.
  unclaimed_targets_[target_id] = {session_id, info, BeginSetUp(session_id, info, 0)};
  ClaimUnknownTargets();
}

void ChromiumBackend::ClaimUnknownTargets() {
  if (creations_in_flight_ > 0) return;
  auto unclaimed = std::move(unclaimed_targets_);
  unclaimed_targets_.clear();
  for (auto& [target_id, target] : unclaimed) {
    HandleChromiumMadeTarget(target.session_id, target.target_info, target.set_up);
  }
}

void ChromiumBackend::HandlePopup(Page& opener, const std::string& session_id,
                                  const nlohmann::json& info) {
  nlohmann::json window_open = opener.TakeWindowOpen();
  if (window_open.is_null()) window_open = nlohmann::json::object();
  std::string url = StringAt(window_open, "url");
  if (url.empty()) url = StringAt(info, "url");
  CefPopupFeatures features =
      ParseWindowFeatures(window_open.value("windowFeatures", nlohmann::json()));
  cef_window_open_disposition_t disposition =
      features.isPopup ? CEF_WOD_NEW_POPUP : CEF_WOD_NEW_FOREGROUND_TAB;
  bool user_gesture = window_open.value("userGesture", false);

  CefRefPtr<CefClient> client = opener.GetClient();
  CefRefPtr<CefLifeSpanHandler> life_span = client ? client->GetLifeSpanHandler() : nullptr;
  if (life_span) {
    CefRefPtr<CefFrame> frame = opener.GetFrameByIdentifier(StringAt(info, "openerFrameId"));
    if (!frame) frame = opener.GetMainFrame();
    CefWindowInfo window_info;
    CefBrowserSettings settings;
    CefRefPtr<CefDictionaryValue> extra_info;
    bool no_javascript_access = false;
    bool refused = life_span->OnBeforePopup(
        &opener, frame, NextPopupId(), url, StringAt(window_open, "windowName"), disposition,
        user_gesture, features, window_info, client, settings, extra_info, &no_javascript_access);
    if (refused || !running_) {
      // The opener's window.open waits until the popup is released, even when the popup
      // is closed: release it and close it at once, before its document can load.
      Call(session_id, "Runtime.runIfWaitingForDebugger");
      Call("", "Target.closeTarget", {{"targetId", StringAt(info, "targetId")}});
      return;
    }
  }
  CefRefPtr<RequestContextImpl> context(opener.context());
  SetUpPage(client, "", context, session_id, info, opener.GetIdentifier());
}

void ChromiumBackend::HandleChromiumMadeTarget(const std::string& session_id,
                                               const nlohmann::json& info,
                                               std::shared_ptr<PageSetUp> set_up) {
  CefRefPtr<CefBrowserProcessHandler> handler =
      application_ ? application_->GetBrowserProcessHandler() : nullptr;
  CefRefPtr<CefClient> client = handler ? handler->GetDefaultClient() : nullptr;
  CefRefPtr<RequestContextImpl> context =
      ContextOfBrowserContextId(StringAt(info, "browserContextId"));
  if (!client || !context) {
    Call(session_id, "Runtime.runIfWaitingForDebugger");  // its opener may wait for it
    Call("", "Target.closeTarget", {{"targetId", StringAt(info, "targetId")}});
    return;
  }
  if (!set_up) set_up = BeginSetUp(session_id, info, 0);
  Own(set_up, client, context, "", nullptr);
}

CefRefPtr<RequestContextImpl> ChromiumBackend::ContextOfBrowserContextId(const std::string& id) {
  auto it = off_the_record_contexts_.find(id);
  if (it != off_the_record_contexts_.end()) return it->second;
  return global_context_;
}

void ChromiumBackend::HostedGeometryChanged(CefRefPtr<CefBrowser> browser) {
  if (auto* page = dynamic_cast<Page*>(browser.get())) page->OnHostedGeometryChanged();
}

std::shared_ptr<CreationWatch> ChromiumBackend::WatchCreation(CefRefPtr<HostedView> view) {
  // Told from the message loop: the creation is often dropped inside a table's clean-up.
  return std::make_shared<CreationWatch>(view, [this](CefRefPtr<HostedView> lost) {
    if (!shutting_down_) host_->PostToUI([lost] { lost->OnBrowserCreationFailed(); }, 0);
  });
}

CefRefPtr<HostedView> ChromiumBackend::ViewOfNewPage(Page& page, CefRefPtr<HostedView> own) {
  if (own) {
    own->OnBrowserCreated(&page);
    return own;
  }
  auto opener = pages_.find(page.GetOpenerIdentifier());
  if (opener == pages_.end() || !opener->second->hosted()) return nullptr;
  return opener->second->hosted()->OnPopupCreated(&page);
}

void ChromiumBackend::SetUpPage(CefRefPtr<CefClient> client, const std::string& url,
                                CefRefPtr<RequestContextImpl> context,
                                const std::string& session_id, const nlohmann::json& info,
                                int opener_id, CefRefPtr<HostedView> view,
                                std::shared_ptr<CreationWatch> watch) {
  Own(BeginSetUp(session_id, info, opener_id), client, context, url, view, std::move(watch));
}

std::shared_ptr<ChromiumBackend::PageSetUp> ChromiumBackend::BeginSetUp(
    const std::string& session_id, const nlohmann::json& info, int opener_id) {
  std::string target_id = StringAt(info, "targetId");
  auto set_up = std::make_shared<PageSetUp>();
  // The client and the context come with the owner.
  set_up->page = new Page(this, NextBrowserId(), target_id, session_id, nullptr, nullptr, opener_id);
  CefRefPtr<Page> page = set_up->page;
  pages_[page->GetIdentifier()] = page;
  pages_by_target_[target_id] = page;
  sessions_[session_id] = {page, SessionKind::kLayer};

  // The layer's session: the domains behind the callbacks, and the title observer.
  // All are sent at once; the browser is handed over when every answer is in.
  auto step = [this, session_id, set_up](const std::string& method, nlohmann::json params) {
    ++set_up->answers_left;
    Call(session_id, method, std::move(params),
         [this, set_up, method](const nlohmann::json&, const nlohmann::json* error) {
           if (error) Log("setting up a page: " + method + " failed: " + error->dump());
           --set_up->answers_left;
           HandOver(set_up);
         });
  };
  step("Page.enable", nlohmann::json::object());
  step("Network.enable", nlohmann::json::object());
  step("Runtime.enable", nlohmann::json::object());  // bindings report only with it
  step("Runtime.addBinding",
       {{"name", Page::kTitleBinding}, {"executionContextName", Page::kLayerWorld}});
  step("Page.addScriptToEvaluateOnNewDocument", {{"source", Page::TitleObserverSource()},
                                                 {"worldName", Page::kLayerWorld},
                                                 {"runImmediately", true}});
  // The page's window, which a hosted view sizes, shows and hides.
  ++set_up->answers_left;
  Call("", "Browser.getWindowForTarget", {{"targetId", target_id}},
       [this, set_up](const nlohmann::json& result, const nlohmann::json* error) {
         if (!error) set_up->window_id = result.value("windowId", 0);
         --set_up->answers_left;
         HandOver(set_up);
       });
  ++set_up->answers_left;
  Call("", "Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}},
       [this, set_up](const nlohmann::json& result, const nlohmann::json* error) {
         if (!error) set_up->engine_session = StringAt(result, "sessionId");
         --set_up->answers_left;
         HandOver(set_up);
       });
  return set_up;
}

void ChromiumBackend::Own(const std::shared_ptr<PageSetUp>& set_up, CefRefPtr<CefClient> client,
                          CefRefPtr<RequestContextImpl> context, const std::string& url,
                          CefRefPtr<HostedView> view, std::shared_ptr<CreationWatch> watch) {
  set_up->page->SetOwner(client, context);
  set_up->url = url;
  set_up->view = view;
  set_up->watch = std::move(watch);
  set_up->owned = true;
  HandOver(set_up);
}

void ChromiumBackend::HandOver(const std::shared_ptr<PageSetUp>& set_up) {
  CefRefPtr<Page> page = set_up->page;
  if (set_up->answers_left > 0 || !set_up->owned || set_up->handed_over) return;
  set_up->handed_over = true;
  if (page->closed() || !running_) return;
  if (!set_up->engine_session.empty()) {
    sessions_[set_up->engine_session] = {page, SessionKind::kEngine};
    page->OnEngineSessionAttached(set_up->engine_session);
  } else {
    Log("the engine's DevTools session of browser " + std::to_string(page->GetIdentifier()) +
        " could not be attached");
  }
  page->Announce();
  page->SetHosted(ViewOfNewPage(*page, set_up->view));
  if (set_up->watch) set_up->watch->Done();
  if (page->closed() || !running_) return;
  CefRefPtr<CefClient> owner = page->GetClient();
  CefRefPtr<CefLifeSpanHandler> life_span = owner ? owner->GetLifeSpanHandler() : nullptr;
  if (life_span) life_span->OnAfterCreated(page.get());
  if (page->closed() || !running_) return;
  Call(page->layer_session(), "Runtime.runIfWaitingForDebugger");
  if (page->hosted()) page->StartHosting(set_up->window_id);
  // Only now, after every set-up answer: Chromium answers Page.enable once the target's
  // own first about:blank load has stopped, and a navigation to about:blank sent before
  // that is swallowed by it (started, but never committed nor loaded).
  if (set_up->url.empty()) {
    page->CheckRenderer();
  } else {
    // The renderer is learned once the first load has ended (or its navigation failed).
    page->LoadURLInFrame(page->target_id(), set_up->url);
    page->CheckRendererAfterLoad(true);
  }
}

void ChromiumBackend::OnTargetDetached(const std::string& session_id) {
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return;
  CefRefPtr<Page> page = it->second.page;
  SessionKind kind = it->second.kind;
  if (kind == SessionKind::kLayer) {
    page->Finalize(true);  // the target is gone
  } else if (kind == SessionKind::kEngine) {
    sessions_.erase(session_id);
    page->OnEngineSessionDetached();
  }
}

void ChromiumBackend::ForgetPage(Page& page) {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    it = it->second.page.get() == &page ? sessions_.erase(it) : std::next(it);
  }
  for (auto it = pending_.begin(); it != pending_.end();) {
    it = it->second.engine && it->second.browser_id == page.GetIdentifier() ? pending_.erase(it)
                                                                            : std::next(it);
  }
  pages_by_target_.erase(page.target_id());
  pages_.erase(page.GetIdentifier());
}

// ---- request contexts ----

CefRefPtr<CefRequestContext> ChromiumBackend::CreateRequestContext(
    const CefRequestContextSettings& settings, CefRefPtr<CefRequestContextHandler> handler) {
  if (!running_) return nullptr;
  std::string cache_path = settings.cache_path;
  if (!cache_path.empty() && cache_path != root_cache_path_) {
    return CreateProfileContext(cache_path, settings.persist_session_cookies, handler);
  }
  bool off_the_record = cache_path.empty();
  CefRefPtr<RequestContextImpl> context(
      new RequestContextImpl(this, false, off_the_record, cache_path, handler));
  if (!off_the_record) {
    host_->PostToUI([context] { context->MarkReady(""); }, 0);
    return context;
  }
  RequestContextImpl* raw = context.get();
  CefRefPtr<RequestContextImpl> hold = context;  // until Chromium answers
  Call("", "Target.createBrowserContext", {{"disposeOnDetach", true}},
       [this, raw, hold](const nlohmann::json& result, const nlohmann::json* error) {
         std::string id = StringAt(result, "browserContextId");
         if (error || id.empty()) {
           Log("cannot create an off-the-record context: " + (error ? error->dump() : "no id"));
           raw->MarkFailed();
           return;
         }
         off_the_record_contexts_[id] = raw;
         raw->MarkReady(id);
       });
  return context;
}

CefRefPtr<CefRequestContext> ChromiumBackend::CreateProfileContext(
    const std::string& cache_path, bool persist_session_cookies,
    CefRefPtr<CefRequestContextHandler> handler) {
  auto known = profiles_.find(cache_path);
  if (known != profiles_.end()) {
    // One more context on the same storage; its Chromium starts again if it died.
    ChromiumBackend* profile = known->second.get();
    if (!profile->running() && !profile->Restart()) return nullptr;
    profile->persist_session_cookies_ |= persist_session_cookies;
    CefRefPtr<RequestContextImpl> context(
        new RequestContextImpl(profile, false, false, cache_path, handler));
    host_->PostToUI([context] { context->MarkReady(""); }, 0);
    return context;
  }
  auto profile = std::make_unique<ChromiumBackend>();
  CefRefPtr<RequestContextImpl> context =
      profile->StartProfile(this, cache_path, persist_session_cookies, handler);
  if (!context) {
    stopped_profiles_.push_back(std::move(profile));
    return nullptr;
  }
  profiles_[cache_path] = std::move(profile);
  return context;
}

void ChromiumBackend::DisposeBrowserContext(const std::string& browser_context_id) {
  off_the_record_contexts_.erase(browser_context_id);
  if (running_)
    Call("", "Target.disposeBrowserContext", {{"browserContextId", browser_context_id}});
}

}  // namespace cef::chromium
