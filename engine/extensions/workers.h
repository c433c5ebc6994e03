// Extension workers: each extension's service worker, found, woken and attached through
// the profile's extension control tab (a tab showing exactly "chrome://extensions/",
// whose DevTools session may list, wake and attach the profile's workers). A worker's
// session is not flattened: commands go in as Target.sendMessageToTarget on the control
// tab's session (nested calls) and everything it says comes back as
// Target.receivedMessageFromTarget events of the control tab (worker_traffic.h).
#pragma once

#include <functional>
#include <map>
#include <string>

#include "engine/base/completion.h"
#include "engine/base/values.h"

namespace nc {

struct Tab;

// An attached worker session.
struct ExtensionWorker {
  std::string controlTab;  // key of the control tab whose session owns the worker session
  std::string extension;   // extension id
  std::string session;     // worker session id (from Target.attachToTarget)
};

// One nested call waiting for its answer.
struct ExtensionCall {
  Completion done;
  double deadline = 0;  // plain system uptime
  std::string session;
};

// The name of the binding through which the bridge script talks to the engine.
constexpr const char* kExtensionBridgeBinding = "__nuvExtensionBridge";
// How long a nested call may take, on plain system uptime.
constexpr double kNestedCallTimeout = 15;

std::string WorkerKey(const std::string& profile, const std::string& extension);

// The tab of `key` when it is in the registry, else null.
Tab* LiveControlTab(const std::string& key);

// One command on the control tab's own session, always from a later main-queue turn.
void ExtensionCDP(const std::string& controlTab, const std::string& method, const Json& params,
                  Completion done);

// One command inside a worker session.
void ExtensionNested(const std::string& controlTab, const std::string& session,
                     const std::string& method, const Json& params, Completion done);

// Evaluates `expression` in the worker (by value, promises awaited); `done` gets the
// value (null for undefined) or an error text.
void ExtensionEvaluate(const ExtensionWorker& worker, const std::string& expression,
                       Completion done);

// Delivers the prepared worker of `extension` in the control tab's profile: at once when
// it is attached, otherwise after one lookup that every concurrent caller shares.
using WorkerFound = std::function<void(const ExtensionWorker& worker)>;
void ExtensionWithWorker(Tab& controlTab, const std::string& extension, WorkerFound found,
                         Completion failed);

// Forgets a worker session: its console release state, its worker entries, and its
// waiting nested calls, which complete with `reason`.
void ExtensionForgetSession(std::string session, const std::string& reason);

// Forgets every worker attached through a control tab that is closing.
void ExtensionForgetControlTab(const std::string& controlTab);

// A coalesced release of the worker's "console" object group.
void ExtensionConsoleRelease(const std::string& controlTab, const std::string& session);

// Completes every nested call past its deadline (the poll tick).
void ExpireExtensionCalls();

// True while nested calls wait (the poll tick runs fast meanwhile).
bool ExtensionCallsWaiting();

// Empties the worker tables (teardown and unit tests).
void ClearExtensionWorkers();

}  // namespace nc
