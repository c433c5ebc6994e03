#include "engine/app/method_table.h"

#include "engine/app/engine_requests.h"
#include "engine/blocking/owner_html.h"
#include "engine/blocking/page_action.h"
#include "engine/blocking/read_pages.h"
#include "engine/blocking/shield_config.h"
#include "engine/hosting/hosting_requests.h"
#include "engine/notices/notice_requests.h"
#include "engine/page/navigation.h"
#include "engine/page/test_requests.h"
#include "engine/scripting/bundles.h"
#include "engine/scripting/evaluation.h"
#include "engine/scripting/readiness.h"
#include "engine/scripting/script_requests.h"
#include "engine/tabs/profiles.h"
#include "engine/tabs/tab_requests.h"

namespace nc {
namespace {

constexpr Method WithoutTab(std::string_view name, TablessHandler handler) {
  return Method{.name = name, .withoutTab = handler};
}

constexpr Method WithTab(std::string_view name, TabHandler handler) {
  return Method{.name = name, .withTab = handler};
}

// The three methods a Chromium-created tab may use before "tab.adopt".
constexpr Method BeforeAdoption(std::string_view name, TabHandler handler) {
  return Method{.name = name, .withTab = handler, .beforeAdoption = true};
}

// Only the methods built so far have rows; each method still to come takes its row at
// its own place in this order, so that families and the tab gate keep answering as they
// do.
constexpr Method kMethods[] = {
    // Methods that need no tab.
    WithoutTab("debug.windowPoll", WindowPoll),
    WithoutTab("originalCaller.diagnostic", OriginalCallerDiagnostic),
    WithoutTab("transport.metrics", TransportMetrics),
    WithoutTab("scripts.define", ScriptsDefine),
    WithoutTab("scripts.forget", ScriptsForget),
    WithoutTab("shutdown", ShutdownRequest),
    WithoutTab("read.page.create", ReadPageCreate),
    WithoutTab("read.page.revoke", ReadPageRevoke),
    WithoutTab("read.page.close", ReadPageClose),
    Method{.name = "read.page.", .family = true, .withoutTab = ReadPageOther},
    WithoutTab("profile.open", ProfileOpen),
    WithoutTab("shield.configure", ShieldConfigure),
    WithoutTab("profile.close", ProfileClose),
    WithoutTab("settings.open", SettingsOpen),
    WithoutTab("tab.create", TabCreate),
    WithoutTab("notification.answer", SiteNoticeRequest),
    // The tab gate; then the methods that act on params."tab".
    WithTab("tab.readiness", Readiness),
    WithTab("page.crashForTesting", CrashForTesting),
    WithTab("page.cdpForTesting", CDPForTesting),
    WithTab("history.read", HistoryRead),
    WithTab("history.go", HistoryGo),
    WithTab("tab.loadHTML", TabLoadHTML),
    WithTab("input.text.native", InputTextNative),
    BeforeAdoption("tab.adopt", TabAdopt),
    BeforeAdoption("tab.close", TabClose),
    WithTab("tab.navigate", TabNavigate),
    WithTab("tab.back", TabBack),
    WithTab("tab.forward", TabForward),
    WithTab("tab.reload", TabReload),
    WithTab("tab.stop", TabStop),
    WithTab("page.killRenderer", KillRenderer),
    BeforeAdoption("tab.state", TabState),
    WithTab("tab.resize", TabResize),
    WithTab("tab.visible", TabVisible),
    WithTab("page.frame", PageFrame),
    WithTab("page.actionReply", PageActionReply),
    WithTab("shield.status", ShieldStatusRequest),
    WithTab("scripts.install", ScriptsInstall),
    WithTab("scripts.appearance", ScriptsAppearance),
    WithTab("scripts.input", ScriptsInput),
    WithTab("scripts.reply", ScriptsReply),
    WithTab("scripts.evaluate", ScriptsEvaluate),
    WithTab("scripts.status", ScriptsStatus),
    WithTab("scripts.frames", ScriptsFrames),
    WithTab("script.document", ScriptDocument),
    WithTab("script.evaluate", ScriptEvaluate),
    WithTab("script.bind", ScriptBind),
};

}  // namespace

std::span<const Method> MethodTable() { return kMethods; }

const Method* FindMethod(std::string_view method) {
  for (const Method& row : kMethods) {
    if (row.Matches(method)) return &row;
  }
  return nullptr;
}

}  // namespace nc
