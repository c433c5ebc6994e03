/*
 * Opens a developer-tools front end in a tab of its own, through a chain of asynchronous steps.
 * DevToolsOpen creates the front-end tab, its relay and a local server; DevToolsServerCreated then
 * has the target looked up and attached through the inspected tab. Once the front-end tab is
 * attached as well, its binding and script are installed, and only then is its page loaded. The
 * steps share the relay and look tabs up again by key, because a tab can close while a command is
 * in flight. The request is answered after the load starts, or by a step that fails.
 */
#include "engine/inspect/devtools_open.h"

#include <uuid/uuid.h>

#include "engine/cdp/cdp.h"
#include "engine/inspect/devtools_server.h"
#include "engine/inspect/frontend_files.h"
#include "engine/inspect/frontend_script.h"
#include "engine/inspect/inspect_state.h"
#include "engine/inspect/tab_inspect.h"
#include "engine/owner/reply.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "engine/tabs/tab_requests.h"
#include "platform/cef/cef_frame.h"

namespace nc {
namespace {

// A random UUID that becomes the path in the front end's WebSocket URL, so that relays do not
// share one. The buffer holds its 36 characters and the terminator.
std::string NewPath() {
  uuid_t bytes;
  char text[37];
  uuid_generate_random(bytes);
  uuid_unparse_upper(bytes, text);
  return text;
}

// "scheme://host" of a URL, "" when it has none.
std::string SchemeAndHost(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return "";
  size_t end = url.find_first_of("/?#", scheme + 3);
  return url.substr(0, end);
}

// The tab a step needs, or null when the relay is closing or the tab is gone (then the
// relay is torn down and the request is left to its deadline).
Tab* StepTab(const RelayPointer& relay, const std::string& key) {
  if (relay->closing) return nullptr;
  Tab* found = FindLiveTab(key);
  if (!found) {
    DevToolsClosed(relay->frontEnd);
    return nullptr;
  }
  return found;
}

// Answers the request before tearing the relay down. Use it only while the request is still
// unanswered.
void Fail(const RelayPointer& relay, const std::string& requestId, const std::string& error) {
  ReplyError(requestId, error);
  DevToolsClosed(relay->frontEnd);
}

// One step's completion: stops on a closing relay, fails on an error, else goes on.
Completion Step(const RelayPointer& relay, const std::string& requestId,
                std::function<void(const Json& result)> next) {
  // The callback holds its own reference to the relay, so `closing` can still be read after the
  // relay has been dropped elsewhere.
  return [relay, requestId, next](const std::optional<Json>& result,
                                  const std::optional<std::string>& error) {
    if (relay->closing) return;
    if (error) {
      Fail(relay, requestId, *error);
      return;
    }
    next(result.value_or(Json::object()));
  };
}

// Last step. The reply tells the owner that loading has started, not that the front end is ready
// for use.
void LoadFrontEnd(const RelayPointer& relay, const std::string& requestId, const std::string& url,
                  const std::string& targetId) {
  Tab* frontEnd = StepTab(relay, relay->frontEnd);
  if (!frontEnd) return;
  frontEnd->browser->GetMainFrame()->LoadURL(url);
  Reply(requestId, {{"tab", relay->frontEnd},
                    {"extensionTabId", relay->extensionTabId},
                    {"targetId", targetId}});
}

// Both commands must complete before LoadFrontEnd runs: the script is evaluated only in documents
// created after it was added, and the binding has to exist by then.
void PrepareFrontEnd(const RelayPointer& relay, const std::string& requestId,
                     const std::string& url, const std::string& targetId) {
  Tab* frontEnd = StepTab(relay, relay->frontEnd);
  if (!frontEnd) return;
  CDP(*frontEnd, "Runtime.addBinding", {{"name", kDevToolsFileBinding}},
      Step(relay, requestId, [relay, requestId, url, targetId](const Json&) {
        Tab* frontEnd = StepTab(relay, relay->frontEnd);
        if (!frontEnd) return;
        // The script is built with extensionTabId as it is now, so ReadTargets must have settled
        // that value earlier.
        CDP(*frontEnd, "Page.addScriptToEvaluateOnNewDocument",
            {{"source", FrontEndScript(relay->extensionTabId)}},
            Step(relay, requestId, [relay, requestId, url, targetId](const Json&) {
              LoadFrontEnd(relay, requestId, url, targetId);
            }));
      }));
}

// Attaches in flat mode, where the target's messages share the inspected tab's connection and are
// told apart by session id.
void Attach(const RelayPointer& relay, const std::string& requestId, const Json& target) {
  Tab* inspected = StepTab(relay, relay->inspected);
  if (!inspected) return;
  std::string targetId = S(target, "targetId");
  std::string type = S(target, "type");
  CDP(*inspected, "Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}},
      Step(relay, requestId, [relay, requestId, targetId, type](const Json& result) {
        relay->relaySession = S(result, "sessionId");
        // A "tab" target's session is not that of its page, so a watch is set and pageSession is
        // left alone. Workers get neither. For other types, such as "page", the one session serves
        // as both.
        relay->pageSessionWatch = type == "tab";
        if (type != "tab" && type != "worker" && type != "shared_worker" &&
            type != "service_worker") {
          relay->pageSession = relay->relaySession;
        }
        // `ws` points the front end at the relay's server. A worker gets worker_app.html without
        // targetType; a "tab" target gets devtools_app.html with it.
        std::string url = "devtools://devtools/bundled/" + DevToolsFrontend(type) +
                          "?ws=" + relay->server->GetAddress().ToString() + "/" + relay->path +
                          (type == "tab" ? "&targetType=tab" : "");
        relay->frontEndReady = [relay, requestId, url, targetId] {
          PrepareFrontEnd(relay, requestId, url, targetId);
        };
        // The target and the front-end tab become ready in either order. If the tab is already
        // attached, the stored step runs now; otherwise it waits for DevToolsFrontEndAttached.
        Tab* frontEnd = FindTab(relay->frontEnd);
        if (frontEnd && frontEnd->attached) {
          DevToolsFrontEndAttached(*frontEnd);
        }
      }));
}

// An extension may open the tools of its own targets only, in its own profile.
bool TargetAllowed(Tab& inspected, const Json& own, const Json& target) {
  std::string page = inspected.browser->GetMainFrame()->GetURL().ToString();
  std::string url = S(target, "url");
  std::string context = S(target, "browserContextId");
  // Finding the prefix at position 0 means that the page itself is an extension page. An empty
  // context is refused, since two missing ids would otherwise compare as equal.
  return page.rfind("chrome-extension://", 0) == 0 && !SchemeAndHost(page).empty() &&
         SchemeAndHost(url) == SchemeAndHost(page) && !context.empty() &&
         context == S(own, "browserContextId");
}

// An empty relay->targetId means the inspected tab itself, whose own info is enough. For a named
// target that info is still read first, because TargetAllowed compares the two browser contexts.
void ReadTargets(const RelayPointer& relay, const std::string& requestId) {
  Tab* inspected = StepTab(relay, relay->inspected);
  if (!inspected) return;
  CDP(*inspected, "Target.getTargetInfo", Json::object(),
      Step(relay, requestId, [relay, requestId](const Json& result) {
        Json own = result.value("targetInfo", Json::object());
        if (relay->targetId.empty()) {
          Attach(relay, requestId, own);
          return;
        }
        Tab* inspected = StepTab(relay, relay->inspected);
        if (!inspected) return;
        CDP(*inspected, "Target.getTargetInfo", {{"targetId", relay->targetId}},
            Step(relay, requestId, [relay, requestId, own](const Json& result) {
              Tab* inspected = StepTab(relay, relay->inspected);
              if (!inspected) return;
              Json target = result.value("targetInfo", Json::object());
              if (!TargetAllowed(*inspected, own, target)) {
                Fail(relay, requestId,
                     "DevTools target does not belong to this extension and profile");
                return;
              }
              // Changed before Attach, because the front end's script and the reply both read it
              // later.
              relay->extensionTabId = 0;
              Attach(relay, requestId, target);
            }));
      }));
}

// Shows the point (x, y) of `params` in an open front end.
void InspectAgain(const RelayPointer& relay, const Json& params) {
  // Without a numeric point the front end stays as it is, and the caller's request still succeeds.
  if (!params.contains("x") || !params.contains("y") || !params["x"].is_number() ||
      !params["y"].is_number()) {
    return;
  }
  relay->x = ClampedInt(params, "x");
  relay->y = ClampedInt(params, "y");
  relay->inspectPending = true;
  DevToolsInspect(relay);
}

}  // namespace

std::string DevToolsFrontend(const std::string& targetType) {
  bool worker =
      targetType == "worker" || targetType == "shared_worker" || targetType == "service_worker";
  return worker ? "worker_app.html" : "devtools_app.html";
}

// Reuses the tab's open front end when it serves the same target, and otherwise builds a new one.
// A tab that is itself a front end is refused.
void DevToolsOpen(Tab& tab, const Json& params, const std::string& id) {
  if (tab.internal || InspectOf(tab).devToolsPage || !tab.browser) {
    ReplyError(id, "This tab has no DevTools");
    return;
  }
  std::string targetId = S(params, "targetId");
  std::string openKey = InspectOf(tab).devToolsPageKey;
  Tab* open = FindTab(openKey);
  if (!openKey.empty() && open) {
    RelayPointer relay = RelayOfFrontEnd(openKey);
    // An empty id stands for the tab itself, so going from "" to a named target counts as a
    // change. That case, and a front end that is closing, fall through to creating a new one.
    if (relay && relay->targetId != targetId) {
      DevToolsClosed(openKey);  // its front-end tab stays, disconnected
    } else if (!open->lifecycle.closing) {
      if (relay) InspectAgain(relay, params);
      Reply(id, {{"tab", openKey}});
      return;
    }
  }

  // Starts blank because the real page must not load before its binding and script are installed.
  std::string key = Create(tab.profile, "about:blank", "", false);
  if (key.empty()) {
    ReplyError(id, "Could not create DevTools page");
    return;
  }
  // The registry is a map: making the front-end tab leaves `tab` in place.
  InspectOf(*FindTab(key)).devToolsPage = true;
  // Lets the next DevToolsOpen on this tab find the front end.
  InspectOf(tab).devToolsPageKey = key;

  auto relay = std::make_shared<DevToolsRelay>();
  relay->inspected = tab.key;
  relay->frontEnd = key;
  relay->path = NewPath();
  relay->targetId = targetId;
  if (params.contains("x") && params.contains("y") && params["x"].is_number() &&
      params["y"].is_number()) {
    relay->x = ClampedInt(params, "x");
    relay->y = ClampedInt(params, "y");
    // Only recorded at this stage, as the new front end has not loaded yet.
    relay->inspectPending = true;
  }
  relay->fileQueue = std::make_shared<dispatch::SerialQueue>("devtools.files");
  GetInspectState().devToolsRelays[key] = relay;
  // Port 0 lets the system choose a free port, which Attach later reads back through GetAddress.
  // The request id goes along so that DevToolsServerCreated can answer it.
  CefServer::CreateServer("127.0.0.1", 0, 1, new DevToolsServer(relay, id));
}

void DevToolsServerCreated(const RelayPointer& relay, CefRefPtr<CefServer> server, bool running,
                           const std::string& requestId) {
  // The relay closed while its server was starting. relay->server was not set yet, so the server
  // has to be shut down here.
  if (relay->closing) {
    server->Shutdown();
    return;
  }
  if (!running) {
    Fail(relay, requestId, "Could not start DevTools transport");
    return;
  }
  // Stored before the next steps, since Attach builds the front end's URL from this server's
  // address.
  relay->server = server;
  ReadTargets(relay, requestId);
}

void DevToolsFrontEndAttached(Tab& frontEnd) {
  RelayPointer relay = RelayOfFrontEnd(frontEnd.key);
  if (!relay || !relay->frontEndReady) return;
  // Moved out and cleared before the call, so that a second attach does not repeat the steps and
  // the relay no longer stores a callback that refers back to it.
  auto ready = std::move(relay->frontEndReady);
  relay->frontEndReady = nullptr;
  ready();
}

// Here `tab` is the front-end tab, not the inspected one: relays are closed by the front end's
// key.
void DevToolsClose(Tab& tab, const Json&, const std::string& id) {
  DevToolsClosed(tab.key);
  Reply(id, Json::object());
}

}  // namespace nc
