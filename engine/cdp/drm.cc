#include "engine/cdp/drm.h"

#include <vector>

#include "engine/base/request_clock.h"
#include "engine/cdp/devtools_ready.h"
#include "engine/cdp/drm_hook.js.h"
#include "engine/cdp/session_listener.h"
#include "engine/cdp/tab_devtools.h"
#include "engine/owner/reply.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/base/json_depth.h"
#include "platform/cef/cef_browser.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

constexpr double kInstallWait = 10;

// Hands the outcome to every caller that waited, when the tab is still there.
void FinishInstall(const std::string& key, const std::optional<Json>& result,
                   const std::optional<std::string>& error) {
  Tab* found = FindTab(key);
  if (!found) return;  // its callers were told "Tab closed" when it went
  Tab& tab = *found;
  DevToolsOf(tab).drmHookInstalling = false;
  std::vector<Completion> waiters = std::move(DevToolsOf(tab).drmWaiters);
  DevToolsOf(tab).drmWaiters.clear();
  for (Completion& waiter : waiters) waiter(result, error);
}

void AddHookScript(const std::string& key, bool runImmediately) {
  DRMCDP(
      key, "Page.addScriptToEvaluateOnNewDocument",
      {{"source", DRMHookSource()}, {"runImmediately", runImmediately}},
      [key](const std::optional<Json>& result, const std::optional<std::string>& error) {
        std::optional<Json> outcome = result;
        std::optional<std::string> failure = error;
        Tab* found = FindTab(key);
        if (!error && !found) {
          outcome.reset();
          failure = "Tab closed";
        } else if (!error) {
          DevToolsOf(*found).drmHookInstalled = true;
        }
        dispatch::MainQueue::Post(
            [key, outcome, failure] { FinishInstall(key, outcome, failure); });
      },
      RequestClock() + kInstallWait);
}

}  // namespace

const char* DRMHookSource() {
  // Top frame only. The install prompt would open Chrome's install sheet in a window
  // nobody sees, and prompt() would never answer: pages never see the event. A refused
  // Widevine request is reported once per document; the page gets its answers unchanged.
  return kDrmHookJs;
}

void InstallDRM(Tab& tab, Completion done, bool runImmediately) {
  if (DevToolsOf(tab).drmHookInstalled) {
    done(Json::object(), std::nullopt);
    return;
  }
  DevToolsOf(tab).drmWaiters.push_back(std::move(done));
  if (DevToolsOf(tab).drmHookInstalling) return;  // the installation under way answers it
  DevToolsOf(tab).drmHookInstalling = true;
  std::string key = tab.key;
  DRMCDP(
      key, "Runtime.addBinding", {{"name", kDRMBinding}},
      [key, runImmediately](const std::optional<Json>& result,
                            const std::optional<std::string>& error) {
        if (error) {
          FinishInstall(key, std::nullopt, error);
        } else if (!FindTab(key)) {
          FinishInstall(key, std::nullopt, "Tab closed");
        } else {
          AddHookScript(key, runImmediately);
        }
      },
      RequestClock() + kInstallWait);
}

void DRMBindingCalled(Tab& tab, const Json& params) {
  if (!params.contains("executionContextId") || !params["executionContextId"].is_number()) return;
  if (!ContextIsMainFrameMainWorld(tab, params["executionContextId"].get<int>())) return;
  Json payload = base::ParseOutsideJSON(S(params, "payload"), "DRM binding");
  if (!payload.is_object() || S(payload, "keySystem") != kWidevineKeySystem) return;
  std::string url;
  if (tab.browser && tab.browser->GetMainFrame()) url = tab.browser->GetMainFrame()->GetURL();
  Event("drm.unavailable", &tab, {{"keySystem", kWidevineKeySystem}, {"url", url}});
}

void DRMTabClosed(Tab& tab) {
  std::vector<Completion> waiters = std::move(DevToolsOf(tab).drmWaiters);
  DevToolsOf(tab).drmWaiters.clear();
  for (Completion& waiter : waiters) {
    dispatch::MainQueue::Post([waiter = std::move(waiter)] { waiter(std::nullopt, "Tab closed"); });
  }
}

}  // namespace nc
