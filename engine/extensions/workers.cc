/*
 * Finds, starts, attaches and prepares an extension's service worker through a control tab, and
 * carries commands into its session. ExtensionWithWorker is the way in: an attached worker is
 * delivered at once, otherwise StartLookup begins a chain of answers that runs through FindWorker
 * and PrepareSession and ends in LookupFound or LookupFailed. The tables in GetExtensionsState()
 * hold the state between those answers, keyed by worker key, nested id or session. ExtensionNested
 * enters a call in its table before ExtensionCDP sends it, and whoever completes the call takes
 * the entry out first, so each completion runs at most once.
 */
#include "engine/extensions/workers.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/cdp/cdp.h"
#include "engine/extensions/bridge_script.js.h"
#include "engine/extensions/extensions_state.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/dispatch/dispatch.h"

namespace nc {

namespace {

// The target search asks this often, 100 ms apart, before it gives up.
constexpr int kSearchAttempts = 15;
constexpr double kSearchInterval = 0.1;

// Nested ids: one sequence for every worker session; the first id is 1.
int nestedIdSequence = 0;

using Waiter = WorkerWaiter;

// The list is moved out and its key erased before a waiter runs, so a callback that asks for the
// same worker again does not change the list being walked. A key with no waiters just gives an
// empty list.
void LookupFound(const std::string& key, const ExtensionWorker& worker) {
  std::vector<Waiter> waiters = std::move(GetExtensionsState().workerWaiters[key]);
  GetExtensionsState().workerWaiters.erase(key);
  for (Waiter& waiter : waiters) waiter.found(worker);
}

// Also drops the worker entry, which may already exist when preparation fails; if it stayed, the
// next ExtensionWithWorker would hand out a session without its bridge script.
void LookupFailed(const std::string& key, const std::string& error) {
  GetExtensionsState().extensionWorkers.erase(key);
  std::vector<Waiter> waiters = std::move(GetExtensionsState().workerWaiters[key]);
  GetExtensionsState().workerWaiters.erase(key);
  for (Waiter& waiter : waiters) waiter.failed(std::nullopt, error);
}

// A lookup step's shared answer handling: an error fails the lookup, a vanished control
// tab fails it with "Control tab closed"; otherwise `next` gets the result.
Completion Step(const std::string& key, const std::string& controlTab,
                std::function<void(const Json& result)> next, std::string errorPrefix = "") {
  // Everything is captured by value, because the answer arrives after the caller has returned.
  return [key, controlTab, next, errorPrefix](const std::optional<Json>& result,
                                              const std::optional<std::string>& error) {
    if (error) return LookupFailed(key, errorPrefix + *error);
    if (!LiveControlTab(controlTab)) return LookupFailed(key, "Control tab closed");
    // A missing result becomes an empty object, so `next` can read fields without checking for it.
    next(result.value_or(Json::object()));
  };
}

// Runs strictly in order, each step sent from the previous one's answer: Runtime.enable, then the
// binding, then the bridge script, which needs the binding to talk to the engine. Waiters hear of
// the worker only after the script has run.
void PrepareSession(const std::string& key, const ExtensionWorker& worker) {
  ExtensionNested(
      worker.controlTab, worker.session, "Runtime.enable", Json::object(),
      Step(key, worker.controlTab, [key, worker](const Json&) {
        // Setting the variable to anything, even an empty string, keeps call stacks. The answer is
        // ignored, so a refusal here does not fail the lookup.
        if (!std::getenv("NUV_CEF_V8_STACKS")) {
          ExtensionNested(worker.controlTab, worker.session, "Runtime.setMaxCallStackSizeToCapture",
                          {{"size", 0}}, Ignore);
        }
        ExtensionNested(worker.controlTab, worker.session, "Runtime.addBinding",
                        {{"name", kExtensionBridgeBinding}},
                        Step(key, worker.controlTab, [key, worker](const Json&) {
                          ExtensionEvaluate(worker, kBridgeScriptJs,
                                            [key, worker](const std::optional<Json>&,
                                                          const std::optional<std::string>& error) {
                                              // Only the error counts; the script's own value is
                                              // dropped.
                                              if (error) return LookupFailed(key, *error);
                                              LookupFound(key, worker);
                                            });
                        }));
      }));
}

// Takes the first service-worker target of the extension in the control tab's browser
// context; workers of other profiles are never taken.
const Json* MatchingWorkerTarget(const Json& targets, const std::string& extension,
                                 const std::string& browserContext) {
  // A reply without "targetInfos" reaches this as null and counts as no match, so the search
  // simply tries again.
  if (!targets.is_array()) return nullptr;
  std::string prefix = "chrome-extension://" + extension + "/";
  for (const Json& target : targets) {
    if (S(target, "type") == "service_worker" && S(target, "url").rfind(prefix, 0) == 0 &&
        S(target, "browserContextId") == browserContext) {
      // Points into `targets`, so the caller must keep that array alive while it uses the result.
      return &target;
    }
  }
  return nullptr;
}

// One round of the search. It runs again from a timer until the target shows up or the attempts
// run out, then attaches to what it found.
void FindWorker(const std::string& controlTab, const std::string& key,
                const std::string& browserContext, const std::string& extension, int attempt) {
  ExtensionCDP(controlTab, "Target.getTargets", Json::object(),
               Step(key, controlTab, [=](const Json& result) {
                 // Held in a local because `target` points into it until the attach command has
                 // been built.
                 Json targets = result.value("targetInfos", Json());
                 const Json* target = MatchingWorkerTarget(targets, extension, browserContext);
                 if (!target) {
                   // Attempts count from 1, so the fifteenth miss fails the lookup, after 14
                   // pauses of 0.1 s: 1.4 s plus the time the answers took.
                   if (attempt >= kSearchAttempts) {
                     return LookupFailed(
                         key, "No running extension worker in this profile after native wake");
                   }
                   dispatch::MainQueue::PostAfter(kSearchInterval, [=] {
                     FindWorker(controlTab, key, browserContext, extension, attempt + 1);
                   });
                   return;
                 }
                 // With "flatten" false the session is driven by wrapped messages, which is how
                 // ExtensionNested sends. The answer is handled here and not by Step, since a
                 // missing session id has to fail as well.
                 ExtensionCDP(controlTab, "Target.attachToTarget",
                              {{"targetId", S(*target, "targetId")}, {"flatten", false}},
                              [=](const std::optional<Json>& attached,
                                  const std::optional<std::string>& error) {
                                if (error) return LookupFailed(key, *error);
                                std::string session = attached ? S(*attached, "sessionId") : "";
                                if (!LiveControlTab(controlTab) || session.empty()) {
                                  return LookupFailed(key, "No extension worker session");
                                }
                                ExtensionWorker worker{controlTab, extension, session};
                                // Entered before the preparation, so that
                                // ExtensionForgetControlTab can find the session if the tab closes
                                // meanwhile. That fails the pending nested call, and through Step
                                // the whole lookup.
                                GetExtensionsState().extensionWorkers[key] = worker;
                                PrepareSession(key, worker);
                              });
               }));
}

// Asks for the control tab's own target first, because its browser context id is what later tells
// this profile's worker from the same extension's worker in another profile.
void StartLookup(const std::string& controlTab, const std::string& key,
                 const std::string& extension) {
  ExtensionCDP(controlTab, "Target.getTargetInfo", Json::object(),
               Step(key, controlTab, [=](const Json& result) {
                 std::string browserContext =
                     result.value("/targetInfo/browserContextId"_json_pointer, std::string());
                 if (browserContext.empty()) {
                   return LookupFailed(key, "CDP did not identify the profile browser context");
                 }
                 // The ServiceWorker domain has to be enabled before startWorker is accepted.
                 ExtensionCDP(controlTab, "ServiceWorker.enable", Json::object(),
                              Step(key, controlTab, [=](const Json&) {
                                ExtensionCDP(
                                    controlTab, "ServiceWorker.startWorker",
                                    {{"scopeURL", "chrome-extension://" + extension + "/"}},
                                    Step(
                                        key, controlTab,
                                        [=](const Json&) {
                                          // Starting the worker yields no target id, so the target
                                          // must be searched for.
                                          FindWorker(controlTab, key, browserContext, extension, 1);
                                        },
                                        "Cannot start profile extension worker: "));
                              }));
               }));
}

// Sends one release and decides at its answer whether another is due. State 1 means a release is
// out, 2 that more were asked for since. Three quick requests thus send two commands: the first at
// once, and one for the other two.
void ConsoleReleaseSend(const std::string& controlTab, const std::string& session) {
  if (!LiveControlTab(controlTab)) {
    // Without this the entry would stay, and later requests for the session would only mark it and
    // send nothing.
    GetExtensionsState().consoleReleases.erase(session);
    return;
  }
  ExtensionNested(
      controlTab, session, "Runtime.releaseObjectGroup", {{"objectGroup", "console"}},
      [controlTab, session](const std::optional<Json>&, const std::optional<std::string>& error) {
        auto state = GetExtensionsState().consoleReleases.find(session);
        // The session was forgotten while the release was out, so nothing more is sent to it.
        if (state == GetExtensionsState().consoleReleases.end()) return;
        // An error ends the cycle even in state 2; the next request starts afresh.
        if (error || state->second == 1) {
          GetExtensionsState().consoleReleases.erase(state);
          return;
        }
        state->second = 1;
        ConsoleReleaseSend(controlTab, session);
      });
}

// Takes out the calls that `matches` picks and completes them with `reason`, in
// ascending id order.
template <typename Matches>
void FailCalls(Matches matches, const std::string& reason) {
  // Completions run only after the walk, since they may add or remove calls and so upset the
  // iterator.
  std::vector<Completion> failed;
  for (auto call = GetExtensionsState().extensionCalls.begin();
       call != GetExtensionsState().extensionCalls.end();) {
    if (matches(call->second)) {
      failed.push_back(std::move(call->second.done));
      call = GetExtensionsState().extensionCalls.erase(call);
    } else {
      ++call;
    }
  }
  for (Completion& done : failed) done(std::nullopt, reason);
}

}  // namespace

std::string WorkerKey(const std::string& profile, const std::string& extension) {
  return profile + ":" + extension;
}

Tab* LiveControlTab(const std::string& key) { return FindTab(key); }

// The tab is looked up by key when the posted turn runs, as it may have closed since the call; a
// Tab pointer kept across the turn could dangle. Because of the post, `done` does not run inside
// the caller.
void ExtensionCDP(const std::string& controlTab, const std::string& method, const Json& params,
                  Completion done) {
  dispatch::MainQueue::Post([controlTab, method, params, done] {
    Tab* tab = LiveControlTab(controlTab);
    if (!tab) return done(std::nullopt, "Extension control tab closed");
    CDP(*tab, method, params, done);
  });
}

void ExtensionNested(const std::string& controlTab, const std::string& session,
                     const std::string& method, const Json& params, Completion done) {
  int id = ++nestedIdSequence;
  // Entered before sending, so that the answer, a send error, the timeout and a forgotten session
  // can all find the call by its id or session.
  GetExtensionsState().extensionCalls[id] = {
      std::move(done), dispatch::SystemUptime() + kNestedCallTimeout, session};
  Json message = {{"id", id}, {"method", method}, {"params", params}};
  ExtensionCDP(controlTab, "Target.sendMessageToTarget",
               {{"sessionId", session}, {"message", JSON(message)}},
               [id](const std::optional<Json>&, const std::optional<std::string>& error) {
                 if (!error) return;  // the answer comes later, as an event
                 auto call = GetExtensionsState().extensionCalls.find(id);
                 // The call may already have been completed by a timeout or a forgotten session;
                 // then this error has nobody left to tell.
                 if (call == GetExtensionsState().extensionCalls.end()) return;
                 Completion failed = std::move(call->second.done);
                 GetExtensionsState().extensionCalls.erase(call);
                 failed(std::nullopt, error);
               });
}

void ExtensionEvaluate(const ExtensionWorker& worker, const std::string& expression,
                       Completion done) {
  // This failure runs `done` inside the caller, unlike failures that come through ExtensionNested.
  if (!LiveControlTab(worker.controlTab)) return done(std::nullopt, "Extension control tab closed");
  ExtensionNested(
      worker.controlTab, worker.session, "Runtime.evaluate",
      {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}},
      [done](const std::optional<Json>& result, const std::optional<std::string>& error) {
        if (error) return done(std::nullopt, error);
        const Json& answer = result ? *result : Json::object();
        // A script that throws, or whose promise rejects, still counts as a successful command;
        // the exception is in the result and is turned into an error here.
        if (answer.is_object() && answer.contains("exceptionDetails")) {
          return done(std::nullopt, "Extension JavaScript: " + JSON(answer["exceptionDetails"]));
        }
        // {"result": {"type": "number", "value": 3}} gives 3; an undefined result has no "value"
        // and gives null.
        done(answer.value("/result/value"_json_pointer, Json()), std::nullopt);
      });
}

void ExtensionWithWorker(Tab& controlTab, const std::string& extension, WorkerFound found,
                         Completion failed) {
  std::string key = WorkerKey(controlTab.profile, extension);
  // Waiters are checked before attached workers, because during preparation the key is in both
  // tables and the attached entry is not yet usable.
  auto waiting = GetExtensionsState().workerWaiters.find(key);
  if (waiting != GetExtensionsState().workerWaiters.end()) {
    waiting->second.push_back({std::move(found), std::move(failed)});
    return;
  }
  auto attached = GetExtensionsState().extensionWorkers.find(key);
  if (attached != GetExtensionsState().extensionWorkers.end()) {
    // A copy, since `found` may forget the session and so erase the entry.
    ExtensionWorker worker = attached->second;
    found(worker);
    return;
  }
  // The list itself marks a lookup as running, so it must exist before the lookup starts.
  GetExtensionsState().workerWaiters[key].push_back({std::move(found), std::move(failed)});
  StartLookup(controlTab.key, key, extension);
}

// `session` is a copy: callers often pass a worker entry's own field, which goes here.
void ExtensionForgetSession(std::string session, const std::string& reason) {
  GetExtensionsState().consoleReleases.erase(session);
  std::erase_if(GetExtensionsState().extensionWorkers,
                [&](const auto& entry) { return entry.second.session == session; });
  // Comes last, so a completion that asks for the worker again no longer finds the old entry.
  FailCalls([&](const ExtensionCall& call) { return call.session == session; }, reason);
}

void ExtensionForgetControlTab(const std::string& controlTab) {
  // Sessions are collected first, because forgetting one erases from the map being walked.
  std::vector<std::string> sessions;
  for (const auto& [key, worker] : GetExtensionsState().extensionWorkers) {
    if (worker.controlTab == controlTab) sessions.push_back(worker.session);
  }
  for (const std::string& session : sessions) {
    ExtensionForgetSession(session, "Extension control tab closed");
  }
}

void ExtensionConsoleRelease(const std::string& controlTab, const std::string& session) {
  auto state = GetExtensionsState().consoleReleases.find(session);
  if (state != GetExtensionsState().consoleReleases.end()) {
    state->second = 2;
    return;
  }
  // Set before sending, as ConsoleReleaseSend erases it again when the tab is gone.
  GetExtensionsState().consoleReleases[session] = 1;
  ConsoleReleaseSend(controlTab, session);
}

void ExpireExtensionCalls() {
  double now = dispatch::SystemUptime();
  // A call exactly at its deadline still waits for the next tick.
  FailCalls([now](const ExtensionCall& call) { return call.deadline < now; },
            "Extension worker CDP timeout");
}

bool ExtensionCallsWaiting() { return !GetExtensionsState().extensionCalls.empty(); }

// Waiters and pending calls are dropped without being completed, unlike in ExtensionForgetSession.
// The id sequence goes on, so new calls do not reuse the ids of dropped ones.
void ClearExtensionWorkers() {
  GetExtensionsState().extensionWorkers.clear();
  GetExtensionsState().extensionWorkerStatus.clear();
  GetExtensionsState().extensionCalls.clear();
  GetExtensionsState().workerWaiters.clear();
  GetExtensionsState().consoleReleases.clear();
}

}  // namespace nc
