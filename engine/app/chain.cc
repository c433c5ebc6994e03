#include "engine/app/chain.h"

#include <cstdlib>

#include "engine/owner/owner.h"
#include "engine/base/flags.h"
#include "engine/owner/original_caller.h"
#include "engine/app/poll_tick.h"
#include "engine/owner/reply.h"
#include "engine/app/shutdown.h"
#include "engine/tabs/tab.h"
#include "engine/page/navigation.h"
#include "engine/page/navigation_request.h"
#include "engine/tabs/profiles.h"
#include "engine/tabs/tab_requests.h"
#include "engine/hosting/hosting_requests.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

constexpr double kShutdownDelay = 0.1;

void WindowPoll(const std::string& id) {
  if (!getenv("NUV_PROBE")) {
    ReplyError(id, "Window-poll counters require a probe world");
    return;
  }
  const PollCounters& counters = pollCounters;
  Reply(id, {{"ticks", counters.ticks},
             {"fastTicks", counters.fastTicks},
             {"windowNotifications", counters.windowNotifications},
             {"hurries", counters.hurries},
             {"reason", PollBusyReason()}});
}

void OriginalCallerDiagnostic(const std::string& id) {
  std::optional<Json> receipt = original_caller::DiagnosticReceipt("", "");
  if (!receipt) {
    ReplyError(id, "Original diagnostic connection unavailable");
    return;
  }
  Reply(id, *receipt);
}

void ShutdownRequest(const std::string& id) {
  Reply(id, Json::object());
  flags.shutdownRequested = true;
  dispatch::MainQueue::PostAfter(kShutdownDelay, [] { Shutdown(); });
}

// The methods that need no tab; true when the method was one of them.
bool RouteWithoutTab(const std::string& method, const Json& params, const std::string& id) {
  if (method == "debug.windowPoll") {
    WindowPoll(id);
  } else if (method == "originalCaller.diagnostic") {
    OriginalCallerDiagnostic(id);
  } else if (method == "transport.metrics") {
    Reply(id, transport.Metrics());
  } else if (method == "shutdown") {
    ShutdownRequest(id);
  } else if (method == "profile.open") {
    ProfileOpen(params, id);
  } else if (method == "profile.close") {
    ProfileClose(params, id);
  } else if (method == "settings.open") {
    SettingsOpen(params, id);
  } else if (method == "tab.create") {
    TabCreate(params, id);
  } else {
    return false;
  }
  return true;
}

// The per-tab methods; true when the method was one of them.
bool RouteTab(Tab& tab, const std::string& method, const Json& params, const std::string& id) {
  if (NavigationRequest(tab, method, params, id)) return true;
  if (HistoryRequest(tab, method, params, id)) return true;
  if (method == "tab.adopt") {
    TabAdopt(tab, params, id);
  } else if (method == "tab.close") {
    TabClose(tab, id);
  } else if (method == "tab.navigate") {
    TabNavigate(tab, params, id);
  } else if (method == "tab.back") {
    TabBack(tab, id);
  } else if (method == "tab.forward") {
    TabForward(tab, id);
  } else if (method == "tab.reload") {
    TabReload(tab, params, id);
  } else if (method == "tab.stop") {
    TabStop(tab, id);
  } else if (method == "page.killRenderer") {
    KillRenderer(tab, params, id);
  } else if (method == "tab.state") {
    TabState(tab, id);
  } else if (method == "tab.resize") {
    TabResize(tab, params, id);
  } else if (method == "tab.visible") {
    TabVisible(tab, params, id);
  } else if (method == "page.frame") {
    PageFrame(tab, id);
  } else {
    return false;
  }
  return true;
}

}  // namespace

Tab* TabGate(const std::string& method, const Json& params, const std::string& id) {
  auto found = tabs.find(Key(S(params, "tab")));
  if (found == tabs.end() || !found->second.browser || found->second.closing) {
    ReplyError(id, "Unknown or unready tab");
    return nullptr;
  }
  Tab& tab = found->second;
  if (IsReadTab(&tab)) {
    ReplyError(id, "Task read pages require dedicated read.page transport");
    return nullptr;
  }
  bool allowed_before_adoption = method == "tab.adopt" || method == "tab.close" || method == "tab.state";
  if (!tab.clientCreated && !allowed_before_adoption) {
    ReplyError(id, "Adopt this Chrome-created tab first");
    return nullptr;
  }
  return &tab;
}

void Route(const std::string& method, const Json& params, const std::string& id) {
  if (RouteWithoutTab(method, params, id)) return;
  Tab* tab = TabGate(method, params, id);
  if (!tab) return;
  // Hold the browser while the handler runs, so a handler that closes the tab does not
  // destroy the browser under it.
  CefRefPtr<CefBrowser> held = tab->browser;
  if (RouteTab(*tab, method, params, id)) return;
  ReplyError(id, "Unknown method");
}

}  // namespace nc
