/*
 * Sorts what CEF delivers for a browser into command answers, session events, and agent attach or
 * detach. An answer takes its completion out of the pending table at once, but the completion runs
 * later, from a main-queue task. Events of the browser's own session go to the session listener
 * first, then to the built-in handling, then to the event listeners and hooks, while child-session
 * events go to the session listener alone. An attach makes the top session scripted and then marks
 * the tab ready; a detach undoes that and fails the browser's waiting commands.
 */
#include "engine/cdp/observer.h"

#include <cstdio>
#include <cstdlib>

#include "engine/base/hook_registry.h"
#include "engine/cdp/cdp.h"
#include "engine/cdp/devtools_state.h"
#include "engine/cdp/drm.h"
#include "engine/cdp/engine_bindings.h"
#include "engine/cdp/event_hooks.h"
#include "engine/cdp/event_listeners.h"
#include "engine/cdp/message_tap.h"
#include "engine/cdp/session_listener.h"
#include "engine/cdp/tab_devtools.h"
#include "engine/owner/reply.h"
#include "engine/tabs/client.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"
#include "engine/tabs/tab_registry.h"
#include "platform/base/json_depth.h"
#include "platform/base/log.h"
#include "platform/cef/cef_browser.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

// Takes the completion of command `id` out of the pending table. With `browserId`, only
// an entry of that browser is taken: an answer on another browser's session never
// completes a command it did not send.
std::optional<Completion> TakeCompletion(int id, std::optional<int> browserId) {
  // No value means either that the id is not pending or that another browser holds it. In the
  // second case the entry stays, so the right browser can still answer it.
  auto entry = GetDevToolsState().pendingCDP.find(id);
  if (entry == GetDevToolsState().pendingCDP.end()) return std::nullopt;
  if (browserId && entry->second.browser != *browserId) return std::nullopt;
  // Moved out before the erase, which destroys the entry. Once it is gone, a second answer with
  // the same id finds nothing.
  Completion done = std::move(entry->second.done);
  GetDevToolsState().pendingCDP.erase(entry);
  return done;
}

// Releases the answer's unwanted objects and completes the command, from the main queue.
void PostCompletion(const std::string& tabKey, const std::string& sessionId,
                    std::vector<std::string> objects, std::optional<Completion> done,
                    std::optional<Json> result, std::optional<std::string> error) {
  // Nothing is posted for an answer without a waiter or objects to free, such as a late answer
  // that carries a plain number.
  if (!done && objects.empty()) return;
  // The task copies its arguments because the caller's are gone when it runs. The tab travels as a
  // key for the same reason: ReleaseScriptObjects looks it up again and sends nothing if it has
  // closed meanwhile.
  dispatch::MainQueue::Post([=] {
    ReleaseScriptObjects(tabKey, sessionId, objects);
    if (done) (*done)(result, error);
  });
}

// Keeps the ids unique, so an object that is both the result and the thrown exception is released
// once. A member without an objectId adds nothing.
void AddUnique(std::vector<std::string>& ids, const Json& member) {
  if (!member.is_object()) return;
  std::string id = S(member, "objectId");
  if (id.empty()) return;
  for (const std::string& known : ids) {
    if (known == id) return;
  }
  ids.push_back(id);
}

// Null until SetSessionListener is called, so each use below tests it first.
SessionListener* sessionListener = nullptr;

// A binding the engine added in a world reports a value to the owner or to the subsystem
// that registered it.
void BindingCalled(Tab& tab, const Json& params) {
  // The context id tells which world the call came from. A call without a numeric one is dropped
  // here, before get<int>() could throw.
  if (!params.contains("executionContextId") || !params["executionContextId"].is_number()) return;
  if (!sessionListener) return;
  std::string name = S(params, "name");
  // The name alone is not enough: the listener must confirm that the engine added this binding in
  // the world of this context, or the call is ignored.
  std::optional<std::string> world =
      sessionListener->BindingWorld(tab, name, params["executionContextId"].get<int>());
  if (!world) return;
  std::string payload = S(params, "payload");
  // Refused whole: a page can nest a value deeper than anything here may walk.
  if (base::TooDeepJSON(payload, "page binding")) return;
  Json value = Json::parse(payload, nullptr, false);
  // Malformed text becomes null instead of ending the call, so the receiver still hears that the
  // binding was used.
  if (value.is_discarded()) value = nullptr;
  // A registered handler takes the value and ends the call. Other names, apart from the theme
  // report, go to the owner as script.message, with world "" for the page's main world.
  if (const EngineBindingHandler* handler = FindEngineBinding(name)) {
    (*handler)(tab, value, params["executionContextId"].get<int>());
    return;
  }
  if (name == "__nuvTheme") {
    // The theme observer's report of a changed theme colour.
    if (value.is_object()) State(&tab, {{"themeColor", value.value("color", Json())}});
    return;
  }
  Event("script.message", &tab, {{"world", *world}, {"name", name}, {"value", value}});
}

// Runs when the attach is answered or fails, which can be long after it was asked for, so the tab
// is looked up again and skipped if it is no longer live.
void AttachCompleted(const std::string& key, const std::optional<std::string>& error) {
  Tab* found = FindLiveTab(key);
  if (!found) return;
  Tab& tab = *found;
  // Set before the tab observers are told, so they already find the tab ready. A failed attach
  // leaves it false.
  DevToolsOf(tab).devToolsReady = !error;
  Mark("domains-ready", key);
  if (error) {
    Event("script.error", &tab, {{"message", *error}});
    return;
  }
  // With interception on, a drag arrives as Input.dragIntercepted, which OnDevToolsEvent passes on
  // as page.dragStart. Internal tabs get neither this nor the DRM hook.
  if (!tab.internal) CDP(tab, "Input.setInterceptDrags", {{"enabled", true}}, Ignore);
  if (!DevToolsOf(tab).drmHookInstalled && !tab.internal) InstallDRM(tab, Ignore, true);
  NotifyTabObservers([&](TabObserver& observer) { observer.OnDevToolsReady(tab); });
}

// Created on first use and never freed, so a tap can be added during static initialization and the
// registry is not destroyed at exit.
HookRegistry<MessageTap*>& MessageTaps() {
  static auto* taps = new HookRegistry<MessageTap*>();
  return *taps;
}

// Without taps no message pays for a tab lookup. A message of a browser that has no tab is offered
// to no tap and takes the normal route.
bool Tapped(CefRefPtr<CefBrowser> browser, const Json& message) {
  if (MessageTaps().Hooks().empty()) return false;
  Tab* tab = Find(browser);
  if (!tab) return false;
  for (MessageTap* tap : MessageTaps().Hooks()) {
    if (tap->OnRawMessage(*tab, message)) return true;
  }
  return false;
}

}  // namespace

void AddMessageTap(MessageTap* tap) { MessageTaps().Add(tap); }

void SetSessionListener(SessionListener* listener) { sessionListener = listener; }
SessionListener* GetSessionListener() { return sessionListener; }

bool ContextIsMainFrameMainWorld(const Tab& tab, int contextId) {
  return sessionListener && sessionListener->IsMainFrameMainWorld(tab, contextId);
}

bool MainFrameHasMainWorld(const Tab& tab) {
  return sessionListener && sessionListener->HasMainFrameMainWorld(tab);
}

// A waiter owns a normal result, so nothing is listed for it; an exception or a missing waiter
// makes the objects ours to free. For example, {"result":{"objectId":"7"}} gives an empty list
// when awaited and "7" when orphaned.
std::vector<std::string> ScriptResultObjects(const Json& result, bool orphaned) {
  std::vector<std::string> ids;
  if (!result.is_object()) return ids;
  auto exception = result.find("exceptionDetails");
  bool hasException = exception != result.end() && exception->is_object();
  if (!orphaned && !hasException) return ids;
  if (result.contains("result")) AddUnique(ids, result["result"]);
  if (hasException && exception->contains("exception")) AddUnique(ids, (*exception)["exception"]);
  return ids;
}

void ReleaseScriptObjects(const std::string& tabKey, const std::string& sessionId,
                          const std::vector<std::string>& objectIds) {
  if (objectIds.empty()) return;
  Tab* found = FindTab(tabKey);
  if (!found) return;
  for (const std::string& id : objectIds) {
    CDP(*found, "Runtime.releaseObject", {{"objectId", id}}, Ignore, sessionId);
  }
}

// True ends the delivery of the message here; false lets CEF go on to OnDevToolsMethodResult or
// OnDevToolsEvent. Messages with a sessionId are therefore handled completely in this method.
bool Observer::OnDevToolsMessage(CefRefPtr<CefBrowser> browser, const void* message, size_t size) {
  Json decoded = Decode(message, size);
  if (Tapped(browser, decoded)) return true;
  if (S(decoded, "method") == "Runtime.bindingCalled" &&
      S(decoded.value("params", Json::object()), "name") == "nuvDevToolsFile") {
    return true;  // DevTools front-end file bindings never reach page routing
  }
  std::string sessionId = S(decoded, "sessionId");
  if (sessionId.empty()) return false;  // the browser's own session: delivered below

  Tab* tab = Find(browser);
  // Still taken, so that a child-session message is not delivered again as one of the browser's
  // own session.
  if (!tab) return true;
  if (decoded.contains("id") && decoded["id"].is_number_integer()) {
    // If command 5 was sent to browser 1, an answer with id 5 from browser 2 leaves it pending,
    // and an object in that answer counts as orphaned.
    std::optional<Completion> done =
        TakeCompletion(decoded["id"].get<int>(), browser->GetIdentifier());
    Json result = decoded.value("result", Json());
    std::optional<std::string> error;
    if (decoded.contains("error")) error = JSON(decoded["error"]);
    // The waiter gets a result or an error, not both. An answer with neither member delivers a
    // null result.
    std::optional<Json> delivered;
    if (!error) delivered = result;
    // The order in which the arguments are evaluated does not matter: an optional that was moved
    // from still holds a value, so !done reads the same.
    PostCompletion(tab->key, sessionId, ScriptResultObjects(result, !done), std::move(done),
                   delivered, error);
  } else if (sessionListener) {
    sessionListener->OnSessionEvent(*tab, S(decoded, "method"),
                                    decoded.value("params", Json::object()), sessionId);
  }
  return true;
}

void Observer::OnDevToolsMethodResult(CefRefPtr<CefBrowser> browser, int messageId, bool success,
                                      const void* result, size_t size) {
  base::Trace(base::Channel::kCdp, "NuvCore CDP result id=%d success=%d bytes=%zu", messageId,
              success ? 1 : 0, size);
  // Passing nullopt turns the browser check off: an answer of the browser's own session is matched
  // by its id alone.
  std::optional<Completion> done = TakeCompletion(messageId, std::nullopt);
  Json parsed = Decode(result, size);
  // A failed answer carries an error object with nothing to release, so an empty value is examined
  // instead.
  std::vector<std::string> objects = ScriptResultObjects(success ? parsed : Json(), !done);
  Tab* tab = Find(browser);
  // An empty key stops the releases, but the completion is still posted, so a waiter hears the
  // answer even when the tab is gone.
  std::string key = tab ? tab->key : "";
  if (success) {
    PostCompletion(key, "", std::move(objects), std::move(done), parsed, std::nullopt);
  } else {
    PostCompletion(key, "", std::move(objects), std::move(done), std::nullopt, JSON(parsed));
  }
}

void Observer::OnDevToolsEvent(CefRefPtr<CefBrowser> browser, const CefString& method,
                               const void* data, size_t size) {
  Tab* tab = Find(browser);
  if (!tab) return;
  Json params = Decode(data, size);
  // The listener goes first so that its record of contexts is current when BindingCalled asks it
  // for a world.
  if (sessionListener) sessionListener->OnSessionEvent(*tab, method, params, "");
  if (method == "Input.dragIntercepted") {
    if (!tab->internal)
      Event("page.dragStart", tab, {{"data", params.value("data", Json::object())}});
  } else if (method == "Runtime.executionContextsCleared" ||
             (method == "Page.frameNavigated" &&
              !params.value("frame", Json::object()).contains("parentId"))) {
    // One navigation can report both events and so add two. A changed number means the document
    // may have changed; it does not count page loads.
    ++tab->load.documentGeneration;
  } else if (method == "Runtime.bindingCalled" && S(params, "name") == kDRMBinding) {
    // Tested before the general binding case, which would otherwise take the call.
    DRMBindingCalled(*tab, params);
  } else if (method == "Runtime.bindingCalled") {
    BindingCalled(*tab, params);
  }
  for (DevToolsEventListener* listener : DevToolsEventListeners()) {
    listener->OnTopSessionEvent(*tab, method, params);
  }
  // The tab may be gone after a hook ran: it is looked up again.
  tab = Find(browser);
  if (tab) RunTopSessionEventHooks(*tab, method, params);
}

void Observer::OnDevToolsAgentAttached(CefRefPtr<CefBrowser> browser) {
  Tab* tab = Find(browser);
  if (!tab || tab->lifecycle.closing) return;
  base::Log(base::Level::kInfo, "NuvCore DevTools agent attached: %s", tab->key.c_str());
  Mark("agent-attached", tab->key);
  std::string key = tab->key;
  // Commands are sent from the queue, not inside the browser's callback. The tab may close in
  // between, so the key is captured and not the tab.
  dispatch::MainQueue::Post([key] {
    Tab* found = FindLiveTab(key);
    if (!found) return;
    Tab& attachedTab = *found;
    // Make the top session scripted: its execution contexts are reported from now on.
    Completion attached = [key](const std::optional<Json>&,
                                const std::optional<std::string>& error) {
      AttachCompleted(key, error);
    };
    // With a listener, scripting decides how the session is made ready; without one, the answer to
    // Runtime.enable completes the attach. Both ways end in AttachCompleted.
    if (sessionListener) {
      sessionListener->AttachTopSession(attachedTab, attached);
    } else {
      CDP(attachedTab, "Runtime.enable", Json::object(), attached);
    }
  });
}

void Observer::OnDevToolsAgentDetached(CefRefPtr<CefBrowser> browser) {
  // Read before the tab lookup, because the waiting commands are failed even when the browser has
  // no tab.
  int browserId = browser->GetIdentifier();
  base::Log(base::Level::kInfo, "NuvCore DevTools agent detached: browser %d", browserId);
  if (Tab* tab = Find(browser)) {
    ++tab->load.documentGeneration;
    DevToolsOf(*tab).drmHookInstalled = false;  // a new agent needs the hook again
    DevToolsOf(*tab).devToolsReady = false;
    if (sessionListener) sessionListener->OnAgentDetached(*tab);
    NotifyTabObservers([&](TabObserver& observer) { observer.OnDevToolsDetached(*tab); });
  }
  // Comes last, so a failed command's completion finds the tab already marked not ready.
  CancelPending(browserId, "Renderer detached");
}

}  // namespace nc
