/*
 * Carries DevTools messages between a front end and the page it inspects. A front-end command is
 * first judged by ScopeOf; one that passes gets an engine id and waits in forwardedCalls until the
 * answer with that id comes back and is given the front end's own id again. Events travel one way,
 * and on their way they keep knownSessions and childTargets current. FromFrontEnd relies on
 * knownSessions to decide which child sessions a command may name.
 */
#include "engine/inspect/relay_traffic.h"

#include "engine/base/ids.h"
#include "engine/inspect/frontend_files.h"
#include "engine/inspect/relay_scope.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"

namespace nc {
namespace {

// The id may be any number because it is not interpreted here, just stored and returned with the
// answer.
bool IsFrontEndCommand(const Json& message) {
  return message.is_object() && message.contains("id") && message["id"].is_number() &&
         !S(message, "method").empty();
}

void AnswerSessionClosed(const RelayPointer& relay, const Json& frontEndId) {
  DevToolsSend(relay, {{"id", frontEndId},
                       {"error", {{"code", -32000}, {"message", "Debugger session closed"}}}});
}

// Answers the front end's command `message` at the relay, on the session it named.
void AnswerHere(const RelayPointer& relay, const Json& message, Json answer) {
  answer["id"] = message["id"];
  std::string session = S(message, "sessionId");
  // A command that named no session is answered without one, which is how the front end recognises
  // its root session.
  if (!session.empty()) answer["sessionId"] = session;
  DevToolsSend(relay, answer);
}

// Answers the commands that stay at the relay; true when `message` was one.
bool KeptAtRelay(const RelayPointer& relay, const Json& message) {
  static const Json kNoParams = Json::object();
  auto params = message.find("params");
  std::string method = S(message, "method");
  switch (ScopeOf(*relay, method, params == message.end() ? kNoParams : *params)) {
    case RelayScope::kPass:
      return false;
    case RelayScope::kAcknowledge:
      AnswerHere(relay, message, {{"result", Json::object()}});
      return true;
    case RelayScope::kRefuse:
      AnswerHere(relay, message,
                 {{"error", {{"code", -32000}, {"message", RelayRefusal(method)}}}});
      return true;
  }
  return false;
}

// Example: front-end command 5 went out as 812; the answer to 812 finds the stored command, leaves
// as 5 and removes the entry. An id not in forwardedCalls belongs to some other caller, so false
// leaves the message to it.
bool ToFrontEnd(const RelayPointer& relay, const Json& answer) {
  int id = answer["id"].get<int>();
  auto call = relay->forwardedCalls.find(id);
  if (call == relay->forwardedCalls.end()) return false;
  Json sent = std::move(call->second);
  relay->forwardedCalls.erase(call);
  Json copy = answer;
  copy["id"] = sent["id"];
  if (S(sent, "sessionId").empty()) {
    copy.erase("sessionId");
  } else {
    copy["sessionId"] = sent["sessionId"];
  }
  DevToolsSend(relay, copy);
  // Posted rather than called, so the pending inspection runs in a later turn, after the document
  // answer has been sent.
  if (S(sent, "method") == "DOM.getDocument" && relay->inspectPending) {
    dispatch::MainQueue::Post([relay] { DevToolsInspect(relay); });
  }
  return true;
}

void TrackSessions(const RelayPointer& relay, const std::string& method, const Json& params,
                   const std::string& session) {
  if (method == "Target.attachedToTarget") {
    std::string child = S(params, "sessionId");
    if (child.empty()) return;
    relay->knownSessions.insert(child);
    const Json info = params.value("targetInfo", Json::object());
    relay->childTargets[child] = S(info, "targetId");
    // A page session counts when it was attached directly from the relay's own session and has no
    // subtype; a page attached from a deeper child session does not replace pageSession.
    if (relay->pageSessionWatch && session == relay->relaySession && S(info, "type") == "page" &&
        S(info, "subtype").empty()) {
      relay->pageSession = child;
    }
  } else if (method == "Target.detachedFromTarget") {
    std::string child = S(params, "sessionId");
    relay->knownSessions.erase(child);
    relay->childTargets.erase(child);
    if (!child.empty() && relay->pageSession == child) relay->pageSession.clear();
  }
}

}  // namespace

void FromFrontEnd(const RelayPointer& relay, int connection, const Json& message) {
  // A message from a connection other than the relay's current one is dropped without an answer.
  if (relay->closing || connection != relay->connection || !IsFrontEndCommand(message)) return;
  Tab* inspected = FindLiveTab(relay->inspected);
  if (!inspected) return;
  Tab& tab = *inspected;
  std::string session = S(message, "sessionId");
  if (!session.empty() && !relay->knownSessions.count(session)) return;
  if (KeptAtRelay(relay, message)) return;

  int id = NextCDPId();
  // Stored whole and before sending, because ToFrontEnd later needs the original id, sessionId and
  // method.
  relay->forwardedCalls[id] = message;
  Json copy = message;
  copy["id"] = id;
  copy["sessionId"] = session.empty() ? relay->relaySession : session;
  std::string text = JSON(copy);
  bool sent = tab.browser && tab.browser->GetHost()->SendDevToolsMessage(text.data(), text.size());
  if (!sent) {
    // No answer will come for an unsent command, so its entry goes and the front end gets an error
    // instead of waiting.
    relay->forwardedCalls.erase(id);
    AnswerSessionClosed(relay, message["id"]);
  }
}

bool FromInspected(const RelayPointer& relay, Tab&, const Json& message) {
  if (relay->closing || !message.is_object()) return false;
  if (message.contains("id")) {
    return message["id"].is_number_integer() && ToFrontEnd(relay, message);
  }
  std::string session = S(message, "sessionId");
  if (session.empty() || relay->relaySession.empty()) return false;
  if (session != relay->relaySession && !relay->knownSessions.count(session)) return false;
  std::string method = S(message, "method");
  // Tracking comes before forwarding, so a child session is already known when the front end's
  // first command for it arrives.
  TrackSessions(relay, method, message.value("params", Json::object()), session);
  Json copy = message;
  if (session == relay->relaySession) copy.erase("sessionId");
  DevToolsSend(relay, copy);
  return true;
}

}  // namespace nc
