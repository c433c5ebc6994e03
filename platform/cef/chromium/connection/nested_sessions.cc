// Nested sessions: the engine may attach a target without flattening
// (Target.attachToTarget {"flatten": false}) and then talk to it only through its own
// session, with Target.sendMessageToTarget out and Target.receivedMessageFromTarget
// back. Chromium 156 accepts such an attach but never answers the messages sent into
// it (measured over the pipe: sendMessageToTarget answers {} and nothing follows). So the
// layer attaches flattened, carries each message on the flattened session and hands the
// engine the answers and events wrapped as a non-flattened session would deliver them.
#include "platform/base/json_depth.h"
#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/page/page.h"

namespace cef::chromium {
namespace {

// An answer to the engine's outer command, as Chromium gives it.
nlohmann::json OuterAnswer(int engine_id, const std::string& engine_session,
                           const nlohmann::json* error) {
  nlohmann::json answer = {{"id", engine_id}};
  if (error) {
    answer["error"] = *error;
  } else {
    answer["result"] = nlohmann::json::object();
  }
  if (!engine_session.empty()) answer["sessionId"] = engine_session;
  return answer;
}

}  // namespace

bool ChromiumBackend::SendNestedMessage(Page& page, nlohmann::json& message, int engine_id,
                                        const std::string& engine_session) {
  std::string method = StringAt(message, "method");
  auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return false;
  if (method == "Target.attachToTarget") {
    auto flatten = params->find("flatten");
    if (!engine_session.empty() || flatten == params->end() || *flatten != false) return false;
    // Attached flattened; the attach event marks the session nested (TakeNestedAttach).
    (*params)["flatten"] = true;
    nested_attaches_[StringAt(*params, "targetId")] = page.GetIdentifier();
    return false;
  }
  if (method != "Target.sendMessageToTarget" || !engine_session.empty()) return false;
  std::string session_id = StringAt(*params, "sessionId");
  const SessionEntry* session = connection_.FindSession(session_id);
  if (!session || session->kind != SessionKind::kNested || session->page.get() != &page) {
    return false;  // not one of ours: Chromium answers it as it would
  }
  nlohmann::json inner = base::ParseOutsideJSON(StringAt(*params, "message"), "nested session");
  CefRefPtr<Page> keep(&page);
  if (!inner.is_object() || !inner.contains("id") || !inner["id"].is_number_integer() ||
      StringAt(inner, "method").empty()) {
    nlohmann::json error = {{"code", -32602}, {"message", "Invalid message"}};
    nlohmann::json answer = OuterAnswer(engine_id, engine_session, &error);
    host_->PostToUI([keep, answer] { keep->DeliverToEngine(answer); }, 0);
    return true;
  }
  // The outer command is answered at once, as Chromium answers it; the inner answer
  // follows as an event.
  nlohmann::json answer = OuterAnswer(engine_id, engine_session, nullptr);
  host_->PostToUI([keep, answer] { keep->DeliverToEngine(answer); }, 0);
  int id = connection_.NextWireId();
  PendingCall pending;
  pending.engine = true;
  pending.browser_id = page.GetIdentifier();
  pending.engine_id = inner["id"].get<int>();
  pending.nested_session = session_id;
  nlohmann::json wire = {{"method", inner["method"]},
                         {"params", inner.value("params", nlohmann::json::object())},
                         {"sessionId", session_id}};
  connection_.SendEngineCommand(id, std::move(pending), wire);
  return true;
}

bool ChromiumBackend::TakeNestedAttach(Page& page, const std::string& method,
                                       const nlohmann::json& params) {
  if (method != "Target.attachedToTarget") return false;
  std::string target_id =
      StringAt(params.value("targetInfo", nlohmann::json::object()), "targetId");
  auto asked = nested_attaches_.find(target_id);
  if (asked == nested_attaches_.end() || asked->second != page.GetIdentifier()) return false;
  nested_attaches_.erase(asked);
  std::string session_id = StringAt(params, "sessionId");
  if (!session_id.empty())
    connection_.AddSession(session_id, {&page, SessionKind::kNested, "", ""});
  return true;
}

void ChromiumBackend::DeliverNestedMessage(Page& page, const std::string& session_id,
                                           nlohmann::json message) {
  nlohmann::json event = {
      {"method", "Target.receivedMessageFromTarget"},
      {"params",
       {{"sessionId", session_id},
        {"message", message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)}}}};
  page.DeliverToEngine(event);
}

}  // namespace cef::chromium
