// The backend's request contexts and the Chromium of each further persistent profile:
// a profile backend started on the profile's cache path, started again when it died,
// keeping its session cookies across an orderly stop when asked to.
#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/page/page.h"
#include "platform/cef/chromium/profiles/session_cookies.h"

#include <chrono>

namespace cef::chromium {
namespace {

// A steady clock does not jump when the system time is changed, so the restart window keeps its
// length.
double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Turns a fresh backend into the one of a further profile: it borrows host, application, settings
// and command line from the parent but puts its own cache path in both path settings. Returns null
// when Chromium does not start; running_ is then not set and no context is made.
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
    connection_.Close(2);
    return nullptr;
  }
  running_ = true;
  // Cookies go back before the context exists, so no page of this profile can load without them.
  if (persist_session_cookies_) RestoreSessionCookies();
  global_context_ = new RequestContextImpl(this, false, false, cache_path, handler);
  // From here on the connection's work is posted to the UI thread. The lambda holds its own copy
  // of host_ instead of reaching through this backend.
  connection_.DrainWith([host = host_](std::function<void()> task) { host->PostToUI(task, 0); });
  CefRefPtr<RequestContextImpl> context = global_context_;
  // Posted rather than called, so readiness is reported from a UI task. The empty id means
  // Chromium's default browser context, which needs no creation.
  host_->PostToUI([context] { context->MarkReady(""); }, 0);
  return context;
}

bool ChromiumBackend::TakeRestartTry() {
  // A Chromium that dies is started again when next needed, up to three times a minute.
  RestartBudget::Try taken = restarts_.Take(SteadySeconds());
  // Only exhaustion is logged and reported to the host; any other refusal just makes the caller
  // fail.
  if (taken == RestartBudget::Try::kExhausted) {
    Log(base::Level::kError, "Chromium was started again " + std::to_string(restarts_.recent()) +
                                 " times within " +
                                 std::to_string(static_cast<int>(RestartBudget::kWindowSeconds)) +
                                 " s and does not stay up; giving up on it");
    host_->BrowserProcessLost();
  }
  return taken == RestartBudget::Try::kGranted;
}

// Returns true only when this call brought up a new Chromium. It is also false while one is
// running, so callers test running_ first.
bool ChromiumBackend::Restart() {
  if (running_ || shutting_down_ || !TakeRestartTry()) return false;
  Log(base::Level::kWarning, "Chromium is gone; starting it again");
  // The old connection is closed and its calls, sessions and targets forgotten before the new
  // start, because ids of the dead process mean nothing to the next one.
  connection_.Close(0);
  // Everything of the old process went with its pages (OnBrowserProcessGone).
  connection_.ForgetCalls();
  connection_.ForgetSessions();
  targets_.ForgetTargets();
  if (!StartChromium(settings_, command_line_)) {
    connection_.Close(2);
    return Restart();  // tried again until TakeRestartTry says no
  }
  running_ = true;
  if (persist_session_cookies_) RestoreSessionCookies();
  connection_.DrainWith([host = host_](std::function<void()> task) { host->PostToUI(task, 0); });
  // Off-the-record contexts live only in the Chromium process, so each needs a new browser context
  // there. Contexts on the cache path keep the empty id and need no such step.
  RenewOffTheRecordContexts();
  return true;
}

// Failures here are only logged: the profile starts without its session cookies rather than not at
// all.
void ChromiumBackend::RestoreSessionCookies() {
  std::string error;
  std::optional<nlohmann::json> saved =
      TakeSessionCookies(SessionCookiesPath(root_cache_path_), &error);
  if (!error.empty()) Log(base::Level::kWarning, error);
  if (!saved || saved->empty()) return;
  nlohmann::json ignored;
  if (!CallAndWait("Storage.setCookies", {{"cookies", *saved}}, &ignored, &error)) {
    Log(base::Level::kWarning, "cannot restore the session cookies: " + error);
  }
}

// Needs a Chromium that still answers, so it has to run before the process is stopped. When the
// cookies cannot be read it returns early and writes nothing.
void ChromiumBackend::SaveSessionCookies() {
  nlohmann::json result;
  std::string error;
  if (!CallAndWait("Storage.getCookies", nlohmann::json::object(), &result, &error)) {
    Log(base::Level::kWarning, "cannot save the session cookies: " + error);
    return;
  }
  nlohmann::json params = SessionCookieParams(result.value("cookies", nlohmann::json::array()));
  // The full qualification picks the free function; the bare name would find this member, which
  // takes no arguments.
  if (!::cef::chromium::SaveSessionCookies(SessionCookiesPath(root_cache_path_), params, &error)) {
    Log(base::Level::kWarning, "cannot save the session cookies: " + error);
  }
}

CefRefPtr<CefRequestContext> ChromiumBackend::CreateRequestContext(
    const CefRequestContextSettings& settings, CefRefPtr<CefRequestContextHandler> handler) {
  std::string cache_path = settings.cache_path;
  // With root "/data/a", the path "/data/b" goes to a profile backend, an empty path becomes off
  // the record, and "/data/a" shares this backend's Chromium.
  if (!cache_path.empty() && cache_path != root_cache_path_) {
    return profiles_.ContextOn(this, cache_path, settings.persist_session_cookies, handler);
  }
  if (cache_path.empty()) return CreateOffTheRecordContext(handler);
  if (!running_ && !Restart()) return nullptr;
  CefRefPtr<RequestContextImpl> context(
      new RequestContextImpl(this, false, false, cache_path, handler));
  host_->PostToUI([context] { context->MarkReady(""); }, 0);
  return context;
}

CefRefPtr<CefRequestContext> ChromiumBackend::CreateOffTheRecordContext(
    CefRefPtr<CefRequestContextHandler> handler) {
  if (!running_ && !Restart()) return nullptr;
  CefRefPtr<RequestContextImpl> context(new RequestContextImpl(this, false, true, "", handler));
  // The set holds plain pointers and keeps no context alive; ForgetOffTheRecordContext takes them
  // out. The context is entered before the request goes out, so a restart in between finds it and
  // asks again.
  off_the_record_contexts_.insert(context.get());
  MakeBrowserContext(context);
  return context;
}

void ChromiumBackend::MakeBrowserContext(CefRefPtr<RequestContextImpl> context) {
  RequestContextImpl* raw = context.get();
  // Held until Chromium answers; a Chromium that dies first drops the answer, and the
  // context is made again when it starts anew.
  Call("", "Target.createBrowserContext", {{"disposeOnDetach", true}},
       [this, raw, hold = context](const nlohmann::json& result, const nlohmann::json* error) {
         // The id is missing from an error answer, and an answer without an id is treated as a
         // failure too: MarkReady with "" would make this context act on the default browser
         // context.
         std::string id = StringAt(result, "browserContextId");
         if (error || id.empty()) {
           Log(base::Level::kError,
               "cannot create an off-the-record context: " + (error ? error->dump() : "no id"));
           raw->MarkFailed();
           return;
         }
         raw->MarkReady(id);
       });
}

CefRefPtr<RequestContextImpl> ChromiumBackend::ContextOfBrowserContextId(const std::string& id) {
  for (RequestContextImpl* context : off_the_record_contexts_) {
    // A context still waiting for Chromium's answer may have an empty id, so an empty argument
    // must not be compared; it falls through to the global context, as does an unknown id.
    if (!id.empty() && context->browser_context_id() == id) return context;
  }
  return global_context_;
}

void ChromiumBackend::RenewOffTheRecordContexts() {
  for (RequestContextImpl* context : off_the_record_contexts_) {
    // Marked lost before the new request, so that the MarkReady of its answer comes last.
    context->MarkLost();
    MakeBrowserContext(context);
  }
}

void ChromiumBackend::ForgetOffTheRecordContext(RequestContextImpl* context) {
  off_the_record_contexts_.erase(context);
  // Without a running Chromium or an id there is nothing to dispose of on the other side.
  if (running_ && !context->browser_context_id().empty()) {
    Call("", "Target.disposeBrowserContext", {{"browserContextId", context->browser_context_id()}});
  }
}

}  // namespace cef::chromium
