// The backend's routing of DevTools messages: the engine's commands out on their page's
// sessions, their answers back to the engine's observers with the engine's ids and
// sessions restored, and events to the page whose session they came on.
#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/page/page.h"

namespace cef::chromium {

void ChromiumBackend::Call(const std::string& session_id, const std::string& method,
                           nlohmann::json params, Reply reply) {
  connection_.Call(session_id, method, std::move(params), std::move(reply));
}

bool ChromiumBackend::CallAndWait(const std::string& method, nlohmann::json params,
                                  nlohmann::json* result, std::string* error) {
  // On failure the connection writes the code to end with straight into the backend's exit_code_.
  return connection_.CallAndWait(method, std::move(params), result, error, &exit_code_);
}

// False means the command was not taken: the backend isn't running or the page has no engine
// session yet. True means it was taken, whether it went to Chromium, was answered here or waits
// for the renderer check.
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
    // The counted reference keeps the page alive until the posted task has delivered the answer.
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

// Sends the command only after a trivial evaluation on the layer's session has come back, and
// answers it with an error when the renderer is known to be gone. The message moves into the
// reply, so the command is forwarded at most once.
void ChromiumBackend::SendOnceRendererAnswers(Page& page, nlohmann::json message, int engine_id,
                                              const std::string& engine_session) {
  auto refuse = [this, engine_id, engine_session](CefRefPtr<Page> keep) {
    nlohmann::json answer = {{"id", engine_id},
                             {"error", {{"code", -32000}, {"message", Page::kRendererGoneError}}}};
    if (!engine_session.empty()) answer["sessionId"] = engine_session;
    host_->PostToUI([keep, answer] { keep->DeliverToEngine(answer); }, 0);
  };
  CefRefPtr<Page> keep(&page);
  // A renderer already known to be dead is refused without the round trip.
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
         // The page may have closed or the backend stopped while the evaluation was under way; the
         // command is then dropped without an answer.
         if (keep->closed() || !running_) return;
         if (error || keep->renderer_gone()) {
           refuse(keep);
           return;
         }
         ForwardEngineMessage(*keep, std::move(message), engine_id, engine_session);
       });
}

// Offers the command first to the page's certificate commands, then to the nested sessions, and
// sends it only if neither took it. The order matters for an attach without flattening:
// SendNestedMessage rewrites its "flatten" to true in this message and still returns false, so the
// changed command goes out below.
bool ChromiumBackend::ForwardEngineMessage(Page& page, nlohmann::json message, int engine_id,
                                           const std::string& engine_session) {
  if (engine_session.empty() && page.certificates().RunTestingCommand(message, engine_id))
    return true;
  if (SendNestedMessage(page, message, engine_id, engine_session)) return true;
  // The engine's ids may repeat between pages, so the wire gets its own. An engine command 7 may
  // go out as 42; the pending call remembers the 7, and OnEngineAnswer puts it back when answer 42
  // arrives.
  int id = connection_.NextWireId();
  PendingCall pending;
  pending.engine = true;
  pending.browser_id = page.GetIdentifier();
  pending.engine_id = engine_id;
  pending.engine_session = engine_session;
  pending.resets_history =
      engine_session.empty() && StringAt(message, "method") == "Page.resetNavigationHistory";
  // Start is reported here and the end in OnEngineAnswer, and only for the page's top session; the
  // flag on the pending call ties the two together.
  if (engine_session.empty() && StringAt(message, "method") == "Page.captureScreenshot") {
    pending.screenshot = true;
    page.hosting().OnScreenshotStarted();
  }
  if (engine_session.empty() &&
      StringAt(message, "method") == "Page.setInterceptFileChooserDialog") {
    const nlohmann::json& params = message.value("params", nlohmann::json::object());
    auto enabled = params.find("enabled");
    // Anything but a boolean true, including a missing "enabled", counts as switching off.
    pending.file_chooser_switch =
        enabled != params.end() && enabled->is_boolean() && enabled->get<bool>() ? 1 : 0;
    // The page learns the wire id before the command is sent, and OnEngineAnswer reports the same
    // id, so the answer can be matched to its switch.
    page.file_choosers().OnEngineSwitch(id);
  }
  // The engine names no session for its top one, so the page's real session id is filled in here
  // and taken out again on the way back.
  message["sessionId"] = engine_session.empty() ? page.engine_session() : engine_session;
  connection_.SendEngineCommand(id, std::move(pending), message);
  return true;
}

// Sorts an event by its session. Without one it concerns the whole browser; otherwise the
// extension hooks are asked first, and what they don't claim goes to the page that the session
// table names.
void ChromiumBackend::OnEvent(nlohmann::json& message) {
  // While it stops, only answers count.
  if (shutting_down_) return;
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
  if (extension_hooks_.OnTabProbeEvent(session_id, method,
                                       message.value("params", nlohmann::json::object())))
    return;
  if (session_id == extension_hooks_.TabIdentitySession() &&
      OnTabHelperEvent(method, message.value("params", nlohmann::json::object()))) {
    return;
  }
  if (extension_hooks_.Watches(session_id)) {
    extension_hooks_.OnWatchedWorkerEvent(session_id, method,
                                          message.value("params", nlohmann::json::object()));
    return;
  }
  const SessionEntry* entry = connection_.FindSession(session_id);
  if (!entry) return;          // a session that is already gone
  SessionEntry copy = *entry;  // the handlers may change the table
  HandleSessionMessage(copy, session_id, message);
}

// Finds the page by the browser id kept with the call, restores the engine's id and session,
// updates the page's own state and then delivers. The state changes come first because the engine
// may act on the answer at once.
void ChromiumBackend::OnEngineAnswer(PendingCall call, int wire_id, nlohmann::json& message) {
  auto page = targets_.pages().find(call.browser_id);
  if (page == targets_.pages().end()) return;  // the browser closed meanwhile
  // The inner answer bears the inner command's id and no session of its own; the session is named
  // in the event that wraps it.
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
  // Reported for a failed capture too, so that every start is matched by an end once its answer
  // arrives.
  if (call.screenshot) keep->hosting().OnScreenshotAnswered();
  // Here -1 marks a command that is no switch. A failed switch changed nothing in Chromium, so the
  // page isn't told of it as done.
  if (call.file_chooser_switch >= 0 && !message.contains("error"))
    keep->file_choosers().OnEngineSwitchAnswered(wire_id, call.file_chooser_switch == 1);
  keep->DeliverToEngine(message);
}

// Routes by the role of the session: layer sessions end in the layer's own handlers, nested ones
// are wrapped for the engine, and the engine's sessions pass on to it after the page's
// bookkeeping.
void ChromiumBackend::HandleSessionMessage(const SessionEntry& entry, const std::string& session_id,
                                           nlohmann::json& message) {
  std::string method = StringAt(message, "method");
  if (entry.kind == SessionKind::kLayer || entry.kind == SessionKind::kLayerChild) {
    // Request and target events are handled alike for a page's layer session and for its children,
    // so they are taken out before the two kinds part.
    if (method.rfind("Fetch.", 0) == 0 || method.rfind("Target.", 0) == 0) {
      HandleLayerRequestEvent(entry, session_id, method,
                              message.value("params", nlohmann::json::object()));
      return;
    }
    // Of a child's other events just file choosers and frame changes matter to the page, and they
    // carry the child's session id along; the rest are dropped.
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
  // The handler gets the parameters by reference and may change them before delivery; when it
  // returns false the engine never sees the event.
  if (params != message.end() && params->is_object() &&
      !entry.page->document_tokens().OnEvent(session_id, method, *params)) {
    return;
  }
  // The engine's own auto-attached children belong to its page from now on.
  if (method == "Target.attachedToTarget" &&
      !TakeNestedAttach(*entry.page, method, message.value("params", nlohmann::json::object()))) {
    // An attach that TakeNestedAttach claimed is already in the table as nested, so only the
    // others are entered as children here.
    std::string child = StringAt(message.value("params", nlohmann::json::object()), "sessionId");
    if (!child.empty()) AddEngineChildSession(*entry.page, child);
  }
  // Children keep their session id, by which the engine tells them apart; its top session is known
  // to it without one.
  if (entry.kind == SessionKind::kEngine) message.erase("sessionId");
  entry.page->DeliverToEngine(message);
  // The engine hears of the detach first, then the child's tokens and table entry go, so later
  // events on that session find no entry in OnEvent.
  if (method == "Target.detachedFromTarget") {
    std::string child = StringAt(message.value("params", nlohmann::json::object()), "sessionId");
    if (!child.empty()) entry.page->document_tokens().ForgetSession(child);
    RemoveSession(child);
  }
}

// The child is noted both in the page and in the session table; RemoveSession undoes both.
void ChromiumBackend::AddEngineChildSession(Page& page, const std::string& session_id) {
  page.AddEngineChild(session_id);
  connection_.AddSession(session_id, {&page, SessionKind::kEngineChild, "", ""});
}

void ChromiumBackend::RemoveSession(const std::string& session_id) {
  const SessionEntry* entry = connection_.FindSession(session_id);
  if (!entry) return;
  // The page is told before the erase, since the entry pointer is no longer valid after it.
  if (entry->kind == SessionKind::kEngineChild) entry->page->RemoveEngineChild(session_id);
  connection_.EraseSession(session_id);
}

// Handles events that came without a session. Attaches and detaches go to the targets, paused
// requests to the interception with the handler for requests of no page, and a crash to the page
// of that target; other methods are ignored.
void ChromiumBackend::HandleBrowserEvent(const std::string& method, const nlohmann::json& params) {
  if (method == "Target.attachedToTarget") {
    targets_.OnTargetAttached(StringAt(params, "sessionId"),
                              params.value("targetInfo", nlohmann::json::object()));
  } else if (method == "Target.detachedFromTarget") {
    targets_.OnTargetDetached(StringAt(params, "sessionId"));
  } else if (method == "Fetch.requestPaused") {
    interception_.OnBrowserRequestPaused(params, request_handler_of_no_page_);
  } else if (method == "Target.targetCrashed") {
    auto page = targets_.pages_by_target().find(StringAt(params, "targetId"));
    if (page == targets_.pages_by_target().end()) return;
    // Holds the page through the call, even if its handler takes it out of the tables.
    CefRefPtr<Page> keep = page->second;
    auto code = params.find("errorCode");
    // A missing or non-integer error code is passed on as 0.
    keep->OnRendererTerminated(
        StringAt(params, "status"),
        code != params.end() && code->is_number_integer() ? code->get<int>() : 0);
  }
}

}  // namespace cef::chromium
