// The tab identity helper's life in a Chromium: written into the profile folder, loaded,
// its worker attached by the layer (an attached worker is never stopped for idleness),
// then asked for each page's ids.
#include "platform/cef/chromium/extensions/tab_identity.h"

#include <fstream>

#include "platform/base/folders.h"
#include "platform/cef/chromium/extensions/extension_hooks.h"
#include "platform/cef/chromium/json_fields.h"

namespace cef::chromium {
namespace {

// Chromium starts the worker of a new extension at once; its target shows within a second.
constexpr int kWorkerSearchAttempts = 50;
constexpr double kWorkerSearchInterval = 0.1;

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

std::string ErrorText(const nlohmann::json* error) {
  if (!error) return "";
  return error->is_object() ? error->value("message", error->dump()) : error->dump();
}

}  // namespace

std::string TabIdentityManifest() {
  // "spanning": one worker sees the tabs of the profile and of its private side.
  return R"({"manifest_version":3,"name":"Tab identity","version":"1",)"
         R"("description":"Tells the browser layer the extension ids of its pages.",)"
         R"("background":{"service_worker":"worker.js"},"permissions":["debugger"],)"
         R"("incognito":"spanning"})";
}

std::string TabIdentityExpression(const std::string& target_id) {
  return "(async (targetId) => {"
         "const target = (await chrome.debugger.getTargets()).find((t) => t.id === targetId);"
         "if (!target || typeof target.tabId !== 'number') return null;"
         // A tab the helper may not see (a private context it is not allowed in) has no
         // ids for extensions.
         "const tab = await chrome.tabs.get(target.tabId).catch(() => null);"
         "return tab ? {tabId: tab.id, windowId: tab.windowId} : null;"
         "})(" +
         nlohmann::json(target_id).dump() + ")";
}

void ExtensionHooks::ReadPageIdentity(const std::string& target_id, PageIdentityDone done) {
  EvaluateInTabHelper(TabIdentityExpression(target_id),
                      [done](const nlohmann::json& answer, const std::string& error) {
                        if (!error.empty()) return done(nullptr, error);
                        if (answer.contains("exceptionDetails")) {
                          return done(nullptr, answer["exceptionDetails"].dump());
                        }
                        done(answer.value("/result/value"_json_pointer, nlohmann::json()), "");
                      });
}

void ExtensionHooks::EvaluateInTabHelper(const std::string& expression, HelperAnswer done) {
  WithTabIdentityHelper([this, expression, done](const std::string& error) {
    if (!error.empty()) return done(nullptr, error);
    nlohmann::json params = {
        {"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}};
    std::string session = tab_identity_.worker_session;
    Call(session, "Runtime.evaluate", params,
         [this, session, done](const nlohmann::json& answer, const nlohmann::json* failure) {
           if (failure) {
             // The worker or its session is gone (a restarted Chromium): start again at
             // the next call. An exception of the expression leaves the helper as it is.
             std::string error = ErrorText(failure);
             Log(base::Level::kWarning, "the tab identity helper failed: " + error);
             if (tab_identity_.worker_session == session) tab_identity_ = TabIdentityHelper();
             return done(nullptr, error);
           }
           done(answer, "");
         });
  });
}

void ExtensionHooks::WithTabIdentityHelper(std::function<void(const std::string& error)> ready) {
  if (tab_identity_.state == TabIdentityHelper::State::kReady) return ready("");
  tab_identity_.waiting.push_back(std::move(ready));
  if (tab_identity_.state == TabIdentityHelper::State::kStarting) return;
  tab_identity_.state = TabIdentityHelper::State::kStarting;

  std::string folder = access_.ProfileFolder() + "/NuvTabIdentity";
  if (!base::MakeFolders(folder) || !WriteFile(folder + "/manifest.json", TabIdentityManifest()) ||
      !WriteFile(folder + "/worker.js", "// Evaluated into by the browser layer.\n")) {
    return TabIdentityStarted("cannot write the tab identity helper into " + folder);
  }
  Call("", "Extensions.loadUnpacked", {{"path", folder}, {"enableInIncognito", true}},
       [this](const nlohmann::json& result, const nlohmann::json* error) {
         if (error)
           return TabIdentityStarted("cannot load the tab identity helper: " + ErrorText(error));
         tab_identity_.extension_id = StringAt(result, "id");
         FindTabIdentityWorker(1);
       });
}

void ExtensionHooks::FindTabIdentityWorker(int attempt) {
  // Without a filter of its own, the answer would follow the discovery's (pages only).
  Call("", "Target.getTargets", {{"filter", {{{"type", "service_worker"}}}}},
       [this, attempt](const nlohmann::json& result, const nlohmann::json* error) {
         if (error) return TabIdentityStarted(ErrorText(error));
         std::string prefix = "chrome-extension://" + tab_identity_.extension_id + "/";
         for (const auto& info : result.value("targetInfos", nlohmann::json::array())) {
           if (StringAt(info, "type") == "service_worker" &&
               StringAt(info, "url").rfind(prefix, 0) == 0) {
             return AttachTabIdentityWorker(StringAt(info, "targetId"));
           }
         }
         if (attempt >= kWorkerSearchAttempts) {
           return TabIdentityStarted("the tab identity helper's worker did not start");
         }
         access_.PostToMain([this, attempt] { FindTabIdentityWorker(attempt + 1); },
                            kWorkerSearchInterval);
       });
}

void ExtensionHooks::AttachTabIdentityWorker(const std::string& target_id) {
  // Not a page: the automatic attach must leave this session alone.
  access_.IgnoreTarget(target_id, true);
  tab_identity_.worker_target = target_id;
  Call("", "Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}},
       [this](const nlohmann::json& result, const nlohmann::json* error) {
         if (error) return TabIdentityStarted(ErrorText(error));
         tab_identity_.worker_session = StringAt(result, "sessionId");
         // Asked only once it runs: an evaluation sent into a worker that is still
         // starting can take its renderer down.
         Call(tab_identity_.worker_session, "Runtime.runIfWaitingForDebugger",
              nlohmann::json::object(), [this](const nlohmann::json&, const nlohmann::json* error) {
                TabIdentityStarted(error ? ErrorText(error) : "");
              });
       });
}

void ExtensionHooks::TabIdentityStarted(const std::string& error) {
  auto waiting = std::move(tab_identity_.waiting);
  if (error.empty()) {
    tab_identity_.waiting.clear();
    tab_identity_.state = TabIdentityHelper::State::kReady;
  } else {
    Log(base::Level::kWarning, error);
    tab_identity_ = TabIdentityHelper();
  }
  for (auto& step : waiting) step(error);
}

void ExtensionHooks::OnChromiumGone() {
  // Its answers can never come: whoever waits for the helper hears so.
  if (tab_identity_.state == TabIdentityHelper::State::kStarting) {
    TabIdentityStarted("Chromium exited");
  }
  tab_identity_ = TabIdentityHelper();
}

}  // namespace cef::chromium
