/*
 * Holds page WebAuthn calls while the owner decides. OnWebAuthnCall parks a call and announces it;
 * WebAuthnRespond, Withdraw or CancelWebAuthnRequests takes it out again, and whichever erases the
 * entry first ends the request. Settling means evaluating an expression in the context that made
 * the call, after the tab's virtual authenticator has been made if the call may go on. DevTools
 * replies arrive later, so callbacks carry the tab's key and look the tab up again instead of
 * keeping a reference.
 */
#include "engine/app/webauthn.h"

#include <map>

#include "engine/app/app_level_state.h"
#include "engine/app/webauthn_wrapper.h"
#include "engine/base/flags.h"
#include "engine/cdp/cdp.h"
#include "engine/owner/reply.h"
#include "engine/questions/request_id.h"
#include "engine/scripting/sessions.h"
#include "engine/scripting/tab_script.h"
#include "engine/scripting/worlds.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"

namespace nc {
namespace {

// Keyed by request id across all tabs, so an answer finds its call without naming a tab; finding
// calls by tab means walking the map.
std::map<std::string, WebAuthnCall>& Parked() { return GetAppLevelState().parkedWebAuthn; }

// The tab's virtual authenticator, made for the first call the owner lets through.
struct TabWebAuthn : TabRecord {
  // Empty until Chromium reports an id, and again after ForgetAuthenticator; WithAuthenticator
  // takes empty as "make one".
  std::string authenticatorId;
};

TabWebAuthn& WebAuthnOf(Tab& tab) { return tab.records.Get<TabWebAuthn>(); }

// Platform-authenticator-like: resident keys, user verification, presence given at once.
const Json kAuthenticatorOptions = {{"protocol", "ctap2"},
                                    {"ctap2Version", "ctap2_1"},
                                    {"transport", "internal"},
                                    {"hasResidentKey", true},
                                    {"hasUserVerification", true},
                                    {"isUserVerified", true},
                                    {"automaticPresenceSimulation", true}};

// An empty `errorName` releases the call to Chromium, any other rejects it. When the tab is gone
// there is no page left to tell, so nothing happens.
void Settle(const std::string& tabKey, const WebAuthnCall& parked, const std::string& errorName,
            const std::string& errorMessage) {
  Tab* found = FindLiveTab(tabKey);
  if (!found) return;
  Eval(*found, WebAuthnSettleExpression(parked.call, errorName, errorMessage), parked.contextId,
       Ignore);
}

// Runs `then` once the tab has its virtual authenticator.
void WithAuthenticator(Tab& tab, std::function<void()> then) {
  // With an authenticator at hand `then` runs before this function returns; otherwise it runs
  // after two DevTools replies, or not at all if the tab goes in between.
  if (!WebAuthnOf(tab).authenticatorId.empty()) return then();
  std::string key = tab.key;
  CDP(tab, "WebAuthn.enable", {{"enableUI", false}},
      [key, then](const std::optional<Json>&, const std::optional<std::string>&) {
        Tab* found = FindLiveTab(key);
        if (!found) return;
        // The outcome of "WebAuthn.enable" is not looked at: if it failed, the failure shows here
        // as a missing result.
        CDP(*found, "WebAuthn.addVirtualAuthenticator", {{"options", kAuthenticatorOptions}},
            [key, then](const std::optional<Json>& result, const std::optional<std::string>&) {
              Tab* again = FindLiveTab(key);
              if (!again) return;
              // On failure the id stays empty, so the next call the owner lets through tries
              // again.
              if (result) WebAuthnOf(*again).authenticatorId = S(*result, "authenticatorId");
              // Without an authenticator the call still goes on: Chromium refuses it.
              then();
            });
      });
}

// The origin of the page context `contextId` of the tab's top session, or "".
std::string OriginOfContext(const Tab& tab, int contextId) {
  // Isolated worlds and contexts of child sessions do not match. Their calls get "" here, which
  // OnWebAuthnCall takes as a reason not to ask the owner.
  const ScriptContext* context = FindContext(ScriptOf(tab), [&](const ScriptContext& candidate) {
    return candidate.session.empty() && candidate.id == contextId && candidate.isDefault;
  });
  return context ? context->origin : "";
}

// The call number comes from the page's message, so it identifies a call only together with the
// tab and the context. A call already answered is no longer parked, and its abort then does
// nothing.
void Withdraw(Tab& tab, int contextId, int64_t call) {
  for (auto parked = Parked().begin(); parked != Parked().end(); ++parked) {
    const WebAuthnCall& entry = parked->second;
    if (entry.tabKey == tab.key && entry.contextId == contextId && entry.call == call) {
      // Copied first, because erasing the entry destroys the key.
      std::string request = parked->first;
      Parked().erase(parked);
      if (!tab.internal) Event("webauthn.cancel", &tab, {{"request", request}});
      return;
    }
  }
}

}  // namespace

void InstallWebAuthn(Tab& tab) {
  ScriptOf(tab).pageBindings[kWebAuthnBinding].insert("");
  // The binding is requested before the script, since "runImmediately" starts the wrapper in the
  // document already open and it needs the binding to report calls.
  CDP(tab, "Runtime.addBinding", {{"name", kWebAuthnBinding}}, Ignore);
  CDP(tab, "Page.addScriptToEvaluateOnNewDocument",
      {{"source", kWebAuthnWrapperSource}, {"runImmediately", true}}, Ignore);
}

// The message is written by script in the page, so each field's type is checked before it is read;
// a malformed one is dropped without an answer.
void OnWebAuthnCall(Tab& tab, const Json& message, int contextId) {
  if (!message.is_object()) return;
  if (message.contains("cancel")) {
    if (message["cancel"].is_number_integer())
      Withdraw(tab, contextId, message["cancel"].get<int64_t>());
    return;
  }
  if (!message.contains("call") || !message["call"].is_number_integer()) return;
  WebAuthnCall parked{tab.key, contextId, message["call"].get<int64_t>()};
  std::string origin = OriginOfContext(tab, contextId);
  // Nobody to ask, or too many asks waiting: the call goes to Chromium as it is.
  if (!flags.clientReady || tab.internal || origin.empty() ||
      Parked().size() >= kMaxWebAuthnRequests) {
    // Goes straight to Settle, without WithAuthenticator, so no virtual authenticator is made for
    // a call the owner never saw. With 64 requests waiting, the 65th ends here.
    Settle(tab.key, parked, "", "");
    return;
  }
  std::string request = NewRequestId();
  // Parked before it is announced, so an answer to the event finds its entry.
  Parked()[request] = parked;
  // Any type other than "get" is reported as "create"; a missing mediation becomes "" and a
  // missing publicKey {}.
  Json details = {{"request", request},
                  {"type", S(message, "type") == "get" ? "get" : "create"},
                  {"origin", origin},
                  {"mediation", S(message, "mediation")},
                  {"publicKey", message.value("publicKey", Json::object())}};
  Event("webauthn.request", &tab, details);
}

void WebAuthnRespond(const Json& params, const std::string& id) {
  auto parked = Parked().find(S(params, "request"));
  if (parked == Parked().end()) {
    ReplyError(id, "Unknown or finished WebAuthn request");
    return;
  }
  // Refused before the entry is erased, so the request stays parked and the owner can still send a
  // shorter answer. Exactly 1048576 units pass.
  if (Utf16Length(S(params, "response")) > kMaxWebAuthnResponse) {
    ReplyError(id, "The answer is too long");
    return;
  }
  // Copied out and erased before the page is settled, so a second answer to the same request gets
  // the "Unknown or finished" error.
  WebAuthnCall call = parked->second;
  Parked().erase(parked);
  std::string errorName = S(params, "errorName");
  std::string errorMessage = S(params, "errorMessage");
  // The empty reply says only that the answer was accepted; the page's call may still fail, or its
  // tab may already be gone.
  Reply(id, Json::object());
  Tab* found = FindLiveTab(call.tabKey);
  if (!found) return;
  if (!errorName.empty()) {
    Settle(call.tabKey, call, errorName, errorMessage);
    return;
  }
  // `call` is captured by value because its map entry is gone and the lambda may run after this
  // function returns.
  WithAuthenticator(*found, [call] { Settle(call.tabKey, call, "", ""); });
}

// Unlike Withdraw, this goes through the whole map, as one tab can have several calls parked. The
// page is not settled, only the owner is told.
void CancelWebAuthnRequests(Tab& tab) {
  for (auto parked = Parked().begin(); parked != Parked().end();) {
    if (parked->second.tabKey != tab.key) {
      ++parked;
      continue;
    }
    std::string request = parked->first;
    // erase() returns the next entry; advancing the erased iterator would be undefined.
    parked = Parked().erase(parked);
    if (!tab.internal) Event("webauthn.cancel", &tab, {{"request", request}});
  }
}

// Drops only the engine's note of the id and sends no command; the next allowed call makes a new
// authenticator.
void ForgetAuthenticator(Tab& tab) { WebAuthnOf(tab).authenticatorId.clear(); }

}  // namespace nc
