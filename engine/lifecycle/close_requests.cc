/*
 * Handles four owner requests against one tab and answers each by its request id. Prepare claims
 * the tab's preflight for one owner token, begins it and leaves the id waiting for a later
 * decision; cancel works only with the token that holds the claim. The other two bypass the
 * preflight: one passes the close to the browser host, the other chains DevTools calls and looks
 * the tab up again by key after each.
 */
#include "engine/lifecycle/close_requests.h"

#include "engine/base/request_clock.h"
#include "engine/cdp/cdp.h"
#include "engine/lifecycle/close_preflight.h"
#include "engine/lifecycle/tab_close_preflight.h"
#include "engine/owner/owner_state.h"
#include "engine/owner/reply.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"

namespace nc {

void TabClosePrepare(Tab& tab, const Json& params, const std::string& id) {
  std::string owner = S(params, "owner");
  TabClosePreflight& preflight = ClosePreflightOf(tab);
  // A preflight in progress blocks a second prepare even from the same owner. A token of 128 bytes
  // passes, one of 129 is refused.
  if (owner.empty() || owner.size() > kMaxPreflightOwner || !preflight.owner.empty()) {
    ReplyError(id, "Invalid or competing native close preflight");
    return;
  }
  // Whatever an earlier attempt left behind ends first.
  CancelClosePreflight(tab);
  // The attempt is filled in before BeginClosePreflight runs, so the begin already sees its owner,
  // waiting id and document generation.
  preflight.owner = owner;
  preflight.waiting = id;
  preflight.record = nullptr;
  preflight.approved = false;
  preflight.quitApproval = false;
  preflight.byWatchdog = false;
  preflight.documentGeneration = tab.load.documentGeneration;
  // Only a request still pending gets the longer deadline; without the count check, operator[]
  // would create an entry for an id that is no longer there. At clock 1000 the deadline becomes
  // 1240.
  if (GetOwnerState().PendingRequests.count(id))
    GetOwnerState().PendingRequests[id] = RequestClock() + kClosePrepareDeadline;

  Json record = BeginClosePreflight(tab);
  if (B(record, "accepted") && !S(record, "request").empty() && !S(record, "document").empty()) {
    // The record was reset to null above, so a value here was stored during the begin and is newer
    // than the returned one.
    if (preflight.record.is_null()) preflight.record = record;
    if (B(params, "allowUnresponsive")) WatchClosePreflight(tab.key, owner, id);
    return;
  }
  CancelClosePreflight(tab);
}

void TabCloseCancel(Tab& tab, const Json& params, const std::string& id) {
  TabClosePreflight& preflight = ClosePreflightOf(tab);
  if (S(params, "owner") != preflight.owner) {
    ReplyError(id, "Close preflight owner changed");
    return;
  }
  // Worked out before the cancel, while the approval still describes this attempt. An approval
  // given to an earlier document does not count: generation 4 at prepare and 5 now yields false.
  preflight.quitApproval = B(params, "quitting") && preflight.approved &&
                           tab.load.documentGeneration == preflight.documentGeneration;
  CancelClosePreflight(tab);
  Reply(id, Json::object());
}

void TabTryClose(Tab& tab, const Json&, const std::string& id) {
  // False means the close is still pending, for example while beforeunload runs, not that it was
  // refused.
  Reply(id, {{"immediate", tab.browser->GetHost()->TryCloseBrowser()}});
}

void PageBeforeUnloadListeners(Tab& tab, const Json&, const std::string& id) {
  std::string key = tab.key;
  // Asks for a remote handle rather than a value, because the listener query needs an objectId.
  CDP(tab, "Runtime.evaluate", {{"expression", "window"}, {"returnByValue", false}},
      [key, id](const std::optional<Json>& result, const std::optional<std::string>& error) {
        Tab* found = FindTab(key);
        if (error || !found) {
          ReplyError(id, error.value_or("Tab closed"));
          return;
        }
        std::string objectId =
            result ? result->value("/result/objectId"_json_pointer, std::string()) : "";
        if (objectId.empty()) {
          ReplyError(id, "No window object");
          return;
        }
        CDP(*found, "DOMDebugger.getEventListeners", {{"objectId", objectId}},
            [key, id, objectId](const std::optional<Json>& listeners,
                                const std::optional<std::string>& error) {
              int count = 0;
              if (listeners) {
                for (const Json& listener : listeners->value("listeners", Json::array())) {
                  if (listener.value("type", Json()) == "beforeunload") ++count;
                }
              }
              // The handle is released before any error is answered, so a failed query does not
              // keep the window object alive. If the tab has gone, the release is skipped and the
              // count is still sent.
              Tab* found = FindTab(key);
              if (found) {
                CDP(*found, "Runtime.releaseObject", {{"objectId", objectId}}, Ignore);
              }
              if (error) {
                ReplyError(id, *error);
                return;
              }
              Reply(id, {{"count", count}});
            });
      });
}

}  // namespace nc
