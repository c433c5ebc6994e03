/*
 * Follows extension workers through the protocol events of their control tab. ExtensionWorkerEvent
 * passes on version updates, detaches and messages from a worker; other methods are ignored. A
 * message is matched to a worker by control tab and session, then treated as a detach, console
 * output, the answer to a nested call or a bridge call. These paths share the worker, status and
 * call tables of the extensions state.
 */
#include "engine/extensions/worker_traffic.h"

#include <vector>

#include "engine/cdp/observer.h"
#include "engine/extensions/actions.h"
#include "engine/extensions/extension_id.h"
#include "engine/extensions/extensions_state.h"
#include "engine/extensions/storage_access.h"
#include "engine/extensions/workers.h"
#include "engine/tabs/tab.h"
#include "platform/base/json_depth.h"

namespace nc {
namespace {

// The host of a "chrome-extension://<host>/..." URL, or "" for any other URL.
std::string ExtensionHost(const std::string& url) {
  const std::string scheme = "chrome-extension://";
  if (url.rfind(scheme, 0) != 0) return "";
  size_t end = url.find('/', scheme.size());
  return url.substr(scheme.size(),
                    end == std::string::npos ? std::string::npos : end - scheme.size());
}

void VersionsUpdated(Tab& tab, const Json& params) {
  const Json& versions = params.value("versions", Json::array());
  if (!versions.is_array()) return;
  for (const Json& version : versions) {
    std::string host = ExtensionHost(S(version, "scriptURL"));
    if (host.empty()) continue;
    std::string key = WorkerKey(tab.profile, host);
    std::string status = S(version, "runningStatus");
    // operator[] gives a worker seen for the first time an empty status, so its first "running"
    // counts as a change. A repeated "running" sends no second event.
    std::string previous = GetExtensionsState().extensionWorkerStatus[key];
    GetExtensionsState().extensionWorkerStatus[key] = status;
    if (status == "running" && previous != "running" && ExtensionValidID(host)) {
      Event("ext.actions.changed", &tab,
            {{"extension", host}, {"profile", tab.profile}, {"reason", "worker"}});
    }
    if (status == "stopped" || status == "stopping") {
      auto worker = GetExtensionsState().extensionWorkers.find(key);
      // A status can arrive for a worker that has no entry in the worker table; then there is no
      // session to forget.
      if (worker != GetExtensionsState().extensionWorkers.end()) {
        ExtensionForgetSession(worker->second.session, "Extension worker stopped");
      }
    }
  }
}

void AddObjectId(std::vector<std::string>& ids, const Json& remote) {
  if (!remote.is_object()) return;
  std::string id = S(remote, "objectId");
  if (id.empty()) return;
  // The result and the exception may name the same object, which should be released once.
  for (const std::string& known : ids) {
    if (known == id) return;
  }
  ids.push_back(id);
}

// The answer to a nested call: it completes the call of that id only when it came on the
// session the call was sent into; objects nobody will see are released.
void NestedAnswer(Tab& tab, const std::string& session, const Json& message) {
  int id = message["id"].get<int>();
  std::optional<Completion> done;
  auto call = GetExtensionsState().extensionCalls.find(id);
  if (call != GetExtensionsState().extensionCalls.end() && call->second.session == session) {
    // The completion is moved out and its entry erased before it runs, so the call cannot complete
    // twice and a completion that changes the call table does not disturb this iterator.
    done = std::move(call->second.done);
    GetExtensionsState().extensionCalls.erase(call);
  }
  const Json& result = message.value("result", Json::object());
  std::vector<std::string> objects;
  bool threw = result.is_object() && result.contains("exceptionDetails");
  // Objects are collected when no call is waiting or the script threw. After a normal answer the
  // list stays empty and the result's object is left to the completion.
  if (!done || threw) {
    AddObjectId(objects, result.value("result", Json()));
    if (threw) AddObjectId(objects, result["exceptionDetails"].value("exception", Json()));
  }
  for (const std::string& object : objects) {
    // The release is itself a nested call, and Ignore takes its answer.
    ExtensionNested(tab.key, session, "Runtime.releaseObject", {{"objectId", object}}, Ignore);
  }
  if (!done) return;
  if (message.contains("error")) {
    (*done)(result, JSON(message["error"]));
  } else {
    (*done)(result, std::nullopt);
  }
}

void BindingCalled(Tab& tab, const ExtensionWorker& worker, const Json& params) {
  if (S(params, "name") != kExtensionBridgeBinding) return;
  std::string payloadText = S(params, "payload");
  // The depth is tested on the raw text, so a payload nested too deeply is dropped before a value
  // is built from it.
  if (base::TooDeepJSON(payloadText, "extension binding")) return;
  // With exceptions off, bad JSON gives a discarded value; it is carried on as null.
  Json payload = Json::parse(payloadText, nullptr, false);
  if (payload.is_discarded()) payload = nullptr;
  if (ExtensionActionBinding(tab, worker.extension, payload)) return;
  if (payload.is_object() && S(payload, "op") == "storage.changed") {
    // Access is asked for at each storage change. If it cannot be read, or the area is not listed
    // as allowed, the change is not reported.
    std::optional<Json> access = ExtensionStorageAccess(tab, worker.extension);
    std::string area = S(payload, "area");
    if (!access || !access->value(area, false)) return;
  }
  Event("ext.bridge.call", &tab,
        {{"extension", worker.extension}, {"session", worker.session}, {"call", payload}});
}

void MessageFromWorker(Tab& tab, const Json& params) {
  std::string session = S(params, "sessionId");
  const ExtensionWorker* found = nullptr;
  for (const auto& [key, worker] : GetExtensionsState().extensionWorkers) {
    if (worker.controlTab == tab.key && worker.session == session) found = &worker;
  }
  if (!found) return;  // the table holds a worker from its attach on, while it is prepared
  Json message = base::ParseOutsideJSON(S(params, "message"), "extension worker message");
  if (!message.is_object()) return;
  std::string method = S(message, "method");
  // Events are told apart by method; an answer to a nested call is recognised by its integer "id",
  // which NestedAnswer then reads without a check.
  if (method == "Inspector.detached") {
    ExtensionForgetSession(session, "Extension worker inspector detached");
  } else if (method == "Runtime.consoleAPICalled" || method == "Runtime.exceptionThrown") {
    ExtensionConsoleRelease(tab.key, session);
  } else if (message.contains("id") && message["id"].is_number_integer()) {
    NestedAnswer(tab, session, message);
  } else if (method == "Runtime.bindingCalled") {
    // `found` points into the worker table, which the calls made from BindingCalled may change, so
    // that function works on a copy.
    ExtensionWorker worker = *found;
    BindingCalled(tab, worker, message.value("params", Json::object()));
  }
}

}  // namespace

void ExtensionWorkerEvent(Tab& tab, const std::string& method, const Json& params) {
  if (method == "ServiceWorker.workerVersionUpdated") {
    VersionsUpdated(tab, params);
  } else if (method == "Target.detachedFromTarget") {
    ExtensionForgetSession(S(params, "sessionId"), "Extension worker detached");
  } else if (method == "Target.receivedMessageFromTarget") {
    MessageFromWorker(tab, params);
  }
}

}  // namespace nc
