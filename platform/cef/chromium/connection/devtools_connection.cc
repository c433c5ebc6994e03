// The backend's DevTools connection: commands out with the wire's own ids, answers back
// to the layer's callbacks or, with the engine's ids and sessions restored, to the
// engine's observers; events to the page whose session they came on.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/page/page.h"

namespace cef::chromium {
namespace {

// How long Chromium may take to answer at start-up (it usually takes under a second);
// NUV_CEF_START_TIMEOUT (seconds) changes it.
double StartSeconds() {
  const char* text = getenv("NUV_CEF_START_TIMEOUT");
  double seconds = text ? std::atof(text) : 0;
  return seconds > 0 ? seconds : 30;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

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
  if (StringAt(message, "method") == "Page.navigate" &&
      page.RefusesURL(StringAt(message.value("params", nlohmann::json::object()), "url"))) {
    // Answered as a navigation that failed to start, without Chromium seeing it.
    nlohmann::json answer = {
        {"id", engine_id},
        {"result",
         {{"frameId", page.target_id()}, {"loaderId", ""}, {"errorText", Page::kRefusedURLError}}}};
    if (!engine_session.empty()) answer["sessionId"] = engine_session;
    Log(base::Level::kWarning,
        "refused an engine navigation in an off-the-record context: the page needs a persistent "
        "profile");
    CefRefPtr<Page> keep(&page);
    host_->PostToUI([keep, answer] { keep->DeliverToEngine(answer); }, 0);
    return true;
  }
  if (Page::NeedsLiveRenderer(StringAt(message, "method"))) {
    SendOnceRendererAnswers(page, std::move(message), engine_id, engine_session);
    return true;
  }
  return ForwardEngineMessage(page, std::move(message), engine_id, engine_session);
}

void ChromiumBackend::SendOnceRendererAnswers(Page& page, nlohmann::json message, int engine_id,
                                              const std::string& engine_session) {
  auto refuse = [this, engine_id, engine_session](CefRefPtr<Page> keep) {
    nlohmann::json answer = {{"id", engine_id},
                             {"error", {{"code", -32000}, {"message", Page::kRendererGoneError}}}};
    if (!engine_session.empty()) answer["sessionId"] = engine_session;
    host_->PostToUI([keep, answer] { keep->DeliverToEngine(answer); }, 0);
  };
  CefRefPtr<Page> keep(&page);
  if (page.renderer_gone()) {
    refuse(keep);
    return;
  }
  // The layer hears of a renderer's end only after Chromium did: a command sent in between
  // still meets the dead renderer. A round trip into the renderer first proves it alive;
  // one that never comes back leaves the command unsent (the engine's deadline answers it).
  Call(page.layer_session(), "Runtime.evaluate", {{"expression", "0"}, {"returnByValue", true}},
       [this, keep, refuse, message = std::move(message), engine_id, engine_session](
           const nlohmann::json&, const nlohmann::json* error) mutable {
         if (keep->closed() || !running_) return;
         if (error || keep->renderer_gone()) {
           refuse(keep);
           return;
         }
         ForwardEngineMessage(*keep, std::move(message), engine_id, engine_session);
       });
}

bool ChromiumBackend::ForwardEngineMessage(Page& page, nlohmann::json message, int engine_id,
                                           const std::string& engine_session) {
  if (engine_session.empty() && page.certificates().RunTestingCommand(message, engine_id))
    return true;
  if (SendNestedMessage(page, message, engine_id, engine_session)) return true;
  int id = next_wire_id_++;
  PendingCall pending;
  pending.engine = true;
  pending.browser_id = page.GetIdentifier();
  pending.engine_id = engine_id;
  pending.engine_session = engine_session;
  pending.resets_history =
      engine_session.empty() && StringAt(message, "method") == "Page.resetNavigationHistory";
  if (engine_session.empty() && StringAt(message, "method") == "Page.captureScreenshot") {
    pending.screenshot = true;
    page.hosting().OnScreenshotStarted();
  }
  if (engine_session.empty() &&
      StringAt(message, "method") == "Page.setInterceptFileChooserDialog") {
    const nlohmann::json& params = message.value("params", nlohmann::json::object());
    auto enabled = params.find("enabled");
    pending.file_chooser_switch =
        enabled != params.end() && enabled->is_boolean() && enabled->get<bool>() ? 1 : 0;
    page.file_choosers().OnEngineSwitch(id);
  }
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
    Log(base::Level::kWarning, "dropped a DevTools message without id or method");
    return;
  }
  std::string session_id = StringAt(message, "sessionId");
  if (session_id.empty()) {
    HandleBrowserEvent(method, message.value("params", nlohmann::json::object()));
    return;
  }
  if (OnTabProbeEvent(session_id, method, message.value("params", nlohmann::json::object())))
    return;
  if (watched_workers_.count(session_id)) {
    OnWatchedWorkerEvent(session_id, method, message.value("params", nlohmann::json::object()));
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
    Log(base::Level::kWarning, "dropped a DevTools answer with a malformed id");
    return;
  }
  int wire_id = id->get<int>();
  auto it = pending_.find(wire_id);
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
  if (!call.nested_session.empty()) {
    message.erase("sessionId");
    message["id"] = call.engine_id;
    CefRefPtr<Page> keep = page->second;
    DeliverNestedMessage(*keep, call.nested_session, std::move(message));
    return;
  }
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
  if (call.screenshot) keep->hosting().OnScreenshotAnswered();
  if (call.file_chooser_switch >= 0 && !message.contains("error"))
    keep->file_choosers().OnEngineSwitchAnswered(wire_id, call.file_chooser_switch == 1);
  keep->DeliverToEngine(message);
}

void ChromiumBackend::HandleSessionMessage(const SessionEntry& entry, const std::string& session_id,
                                           nlohmann::json& message) {
  std::string method = StringAt(message, "method");
  if (entry.kind == SessionKind::kLayer || entry.kind == SessionKind::kLayerChild) {
    if (method.rfind("Fetch.", 0) == 0 || method.rfind("Target.", 0) == 0) {
      HandleLayerRequestEvent(entry, session_id, method,
                              message.value("params", nlohmann::json::object()));
      return;
    }
    if (entry.kind == SessionKind::kLayerChild) {
      const nlohmann::json params = message.value("params", nlohmann::json::object());
      if (method == "Page.fileChooserOpened") {
        entry.page->file_choosers().OnOpened(params, session_id);
      } else if (method == "Page.frameNavigated" || method == "Page.frameDetached") {
        entry.page->OnFrameDocumentEvent(method, params, session_id);
      }
      return;
    }
    entry.page->OnLayerEvent(method, message.value("params", nlohmann::json::object()));
    return;
  }
  if (entry.kind == SessionKind::kNested) {
    message.erase("sessionId");
    DeliverNestedMessage(*entry.page, session_id, std::move(message));
    return;
  }
  // Contexts carry their document's token; the layer's own world stays hidden.
  auto params = message.find("params");
  if (params != message.end() && params->is_object() &&
      !entry.page->document_tokens().OnEvent(session_id, method, *params)) {
    return;
  }
  // The engine's own auto-attached children belong to its page from now on.
  if (method == "Target.attachedToTarget" &&
      !TakeNestedAttach(*entry.page, method, message.value("params", nlohmann::json::object()))) {
    std::string child = StringAt(message.value("params", nlohmann::json::object()), "sessionId");
    if (!child.empty()) AddEngineChildSession(*entry.page, child);
  }
  if (entry.kind == SessionKind::kEngine) message.erase("sessionId");
  entry.page->DeliverToEngine(message);
  if (method == "Target.detachedFromTarget") {
    std::string child = StringAt(message.value("params", nlohmann::json::object()), "sessionId");
    if (!child.empty()) entry.page->document_tokens().ForgetSession(child);
    RemoveSession(child);
  }
}

void ChromiumBackend::AddEngineChildSession(Page& page, const std::string& session_id) {
  page.AddEngineChild(session_id);
  sessions_[session_id] = {&page, SessionKind::kEngineChild, "", ""};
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
  } else if (method == "Fetch.requestPaused") {
    interception_.OnBrowserRequestPaused(params, request_handler_of_no_page_);
  } else if (method == "Target.targetCrashed") {
    auto page = pages_by_target_.find(StringAt(params, "targetId"));
    if (page == pages_by_target_.end()) return;
    CefRefPtr<Page> keep = page->second;
    auto code = params.find("errorCode");
    keep->OnRendererTerminated(
        StringAt(params, "status"),
        code != params.end() && code->is_number_integer() ? code->get<int>() : 0);
  }
}

}  // namespace cef::chromium
