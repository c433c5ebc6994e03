/*
 * Keeps at most one open select menu per tab and matches the owner's answers to it. An "open"
 * report replaces the tab's record and announces it under a fresh owner token; a matching "closed"
 * report, CloseSelectMenu or an answer clears the record again. The owner sees only the engine's
 * token, while the watcher's token and context id stay in the record and route the answer to the
 * right document. Internal tabs keep the record but send no events.
 */
#include "engine/page/select_menu.h"

#include <cmath>

#include "engine/cdp/cdp.h"
#include "engine/hosting/tab_hosting.h"
#include "engine/owner/reply.h"
#include "engine/page/select_watcher.h"
#include "engine/page/tab_select_menu.h"
#include "engine/scripting/worlds.h"
#include "engine/tabs/tab.h"

namespace nc {
namespace {

// Owner tokens are never 0 and never repeat within a run of the engine (until they wrap).
int32_t NextSelectToken() {
  static int32_t last = 0;
  // Wraps from INT32_MAX to 1, so that 0 stays free to mean no menu and the increment cannot
  // overflow.
  last = last == INT32_MAX ? 1 : last + 1;
  return last;
}

// The integer value of a number param; `absent` when it is missing or not a number.
int IntegerParam(const Json& params, const char* name, int absent) {
  const Json value = params.value(name, Json());
  if (!value.is_number()) return absent;
  // The range is tested before the cast because converting an out-of-range double to int is
  // undefined. A fraction is cut toward zero: 2.9 gives 2.
  double number = value.get<double>();
  if (!std::isfinite(number) || number < INT32_MIN || number > INT32_MAX) return absent;
  return static_cast<int>(number);
}

void ForgetMenu(TabSelectMenu& menu) {
  menu.token = 0;
  menu.pageToken = 0;
  menu.contextId = 0;
}

void OpenMenu(Tab& tab, const Json& report, int contextId) {
  // The previous menu closes first, so its "select.closed" precedes the new "select.open".
  CloseSelectMenu(tab);
  TabSelectMenu& menu = SelectMenuOf(tab);
  menu.token = NextSelectToken();
  menu.pageToken = ClampedInteger(N(report, "token"), INT64_MIN, INT64_MAX);
  menu.contextId = contextId;
  if (tab.internal) return;
  Event("select.open", &tab,
        {{"token", menu.token},
         {"items", report.value("items", Json::array())},
         {"selectedIndex", ClampedInt(report, "selectedIndex")},
         {"bounds", report.value("bounds", Json::object())}});
}

}  // namespace

void OnSelectReport(Tab& tab, const Json& report, int contextId) {
  if (!report.is_object()) return;
  std::string kind = S(report, "kind");
  if (kind == "open") {
    OpenMenu(tab, report, contextId);
    return;
  }
  TabSelectMenu& menu = SelectMenuOf(tab);
  // Context and page token must both match, so a late "closed" from an earlier menu or document
  // cannot close the one now open.
  if (kind == "closed" && menu.token != 0 && menu.contextId == contextId &&
      menu.pageToken == ClampedInteger(N(report, "token"), INT64_MIN, INT64_MAX)) {
    CloseSelectMenu(tab);
  }
}

void CloseSelectMenu(Tab& tab) {
  TabSelectMenu& menu = SelectMenuOf(tab);
  if (menu.token == 0) return;
  int32_t token = menu.token;
  ForgetMenu(menu);
  if (!tab.internal) Event("select.closed", &tab, {{"token", token}});
}

void SelectReply(Tab& tab, const Json& params, const std::string& id) {
  int token = IntegerParam(params, "token", 0);
  int index = params.contains("index") ? IntegerParam(params, "index", -1) : -1;
  TabSelectMenu& menu = SelectMenuOf(tab);
  const TabHosting& hosting = HostingOf(tab);
  // A missing or unusable token reads as 0, which would otherwise equal the token of a tab without
  // an open menu.
  if (token == 0 || token != menu.token || !hosting.window || !hosting.browserView) {
    ReplyError(id, "Unknown or closed select menu");
    return;
  }
  // Answerable once: a refused answer cannot be retried.
  int64_t pageToken = menu.pageToken;
  int contextId = menu.contextId;
  ForgetMenu(menu);
  Eval(tab, SelectReplyExpression(pageToken, index), contextId,
       [id, token, index](const std::optional<Json>& result,
                          const std::optional<std::string>& error) {
         // Only a literal true counts; a result without a value reads as null and is refused.
         bool accepted =
             !error && result && result->value("/result/value"_json_pointer, Json()) == true;
         if (!accepted) {
           ReplyError(id, "CEF refused the select reply");
           return;
         }
         Reply(id, {{"token", token}, {"index", index}});
       });
}

}  // namespace nc
