/*
 * Sends DevTools commands and keeps each one's completion in the pending table under its id until
 * something ends the wait. Here that is a refused send, a passed deadline or the cancellation of a
 * whole browser. Whoever ends a wait takes the entry out of the table before calling its
 * completion, which keeps the answer single.
 */
#include "engine/cdp/cdp.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/base/ids.h"
#include "engine/base/request_clock.h"
#include "engine/cdp/devtools_state.h"
#include "engine/tabs/tab.h"
#include "platform/base/log.h"
#include "platform/cef/cef_parser.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

// UTF-8 length of the first non-empty script text among the params (for tracing).
size_t SourceBytes(const Json& params) {
  // The keys are tried in this order and the first non-empty text wins, so a call with both an
  // expression and a source counts the expression.
  for (const char* key : {"expression", "functionDeclaration", "source"}) {
    std::string text = S(params, key);
    if (!text.empty()) return text.size();
  }
  return 0;
}

void Trace(const Tab& tab, int id, const std::string& method, const Json& params,
           const std::string& paramsText) {
  // Leaves before the arguments are serialized again, so the measuring costs nothing while the
  // channel is off.
  if (!base::Tracing(base::Channel::kCdp)) return;
  size_t argumentBytes = params.contains("arguments") ? JSON(params["arguments"]).size() : 0;
  base::Trace(base::Channel::kCdp,
              "NuvCore CDP send id=%d browser=%d window=%ld internal=%d method=%s bytes=%zu "
              "sourceBytes=%zu argumentBytes=%zu",
              id, tab.browser->GetIdentifier(), 0L, tab.internal ? 1 : 0, method.c_str(),
              paramsText.size(), SourceBytes(params), argumentBytes);
}

}  // namespace

void CDP(Tab& tab, const std::string& method, const Json& params, Completion done,
         const std::string& sessionId, double deadline) {
  if (!tab.browser || tab.lifecycle.closing || !tab.attached) {
    done(std::nullopt, "Tab DevTools is not ready or is closing");
    return;
  }
  // Params that are not an object, null included, go out as {}.
  Json body = params.is_object() ? params : Json::object();
  std::string paramsText = JSON(body);
  CefRefPtr<CefValue> parsed = CefParseJSON(paramsText, JSON_PARSER_RFC);
  int id = NextCDPId();
  Trace(tab, id, method, body, paramsText);
  if (deadline <= 0) deadline = RequestClock() + kDefaultCDPTimeout;
  int browserId = tab.browser->GetIdentifier();
  // Entered before the send, so that an answer finds its entry however early it comes. The entry
  // holds a copy of the completion, which leaves `done` callable below if the send is refused.
  GetDevToolsState().pendingCDP[id] = Pending{browserId, done, deadline};

  bool sent;
  CefRefPtr<CefBrowserHost> host = tab.browser->GetHost();
  if (!sessionId.empty()) {
    // ExecuteDevToolsMethod has no parameter for a session, so a child session's command is
    // written out as a whole protocol message.
    std::string message =
        JSON({{"id", id}, {"method", method}, {"params", body}, {"sessionId", sessionId}});
    sent = host->SendDevToolsMessage(message.data(), message.size());
  } else {
    CefRefPtr<CefDictionaryValue> dictionary = parsed ? parsed->GetDictionary() : nullptr;
    // CEF returns the message id on success and 0 on failure.
    sent = host->ExecuteDevToolsMethod(id, method, dictionary) != 0;
  }
  if (!sent) {
    GetDevToolsState().pendingCDP.erase(id);
    done(std::nullopt, "CDP rejected command");
  }
}

void ExpireCDP() {
  double now = RequestClock();
  std::vector<Completion> expired;
  for (auto entry = GetDevToolsState().pendingCDP.begin();
       entry != GetDevToolsState().pendingCDP.end();) {
    if (entry->second.deadline < now) {
      // Completions are collected first and called after the loop, because one may issue a new
      // command and so change the table being walked. A deadline equal to `now` is not yet past
      // and waits for the next tick.
      expired.push_back(std::move(entry->second.done));
      entry = GetDevToolsState().pendingCDP.erase(entry);
    } else {
      ++entry;
    }
  }
  for (Completion& done : expired) done(std::nullopt, "CDP timeout");
}

void CancelPending(int browserId, const std::string& reason) {
  std::vector<Completion> cancelled;
  for (auto entry = GetDevToolsState().pendingCDP.begin();
       entry != GetDevToolsState().pendingCDP.end();) {
    if (entry->second.browser == browserId) {
      cancelled.push_back(std::move(entry->second.done));
      entry = GetDevToolsState().pendingCDP.erase(entry);
    } else {
      ++entry;
    }
  }
  for (Completion& done : cancelled) {
    // Posted rather than called, so no completion runs inside the caller's teardown; each task
    // owns its completion and a copy of the reason.
    dispatch::MainQueue::Post([done = std::move(done), reason] { done(std::nullopt, reason); });
  }
}

}  // namespace nc
