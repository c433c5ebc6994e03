/*
 * Closes a set of approved tabs together and answers the request when their outcomes are known.
 * TabsCloseCommit checks all approvals, stores the batch in closeBatches under the request id, and
 * then commits each tab. Outcomes come in through RecordCloseFinal, which marks the matching
 * members and lets ReplyCloseBatch decide whether the answer is due. A timer per tab forces a
 * close that hangs, and ExpireCloseRequest answers with partial results when the request's
 * deadline passes.
 */
#include "engine/lifecycle/close_batch.h"

#include <utility>

#include "engine/base/request_clock.h"
#include "engine/lifecycle/close_preflight.h"
#include "engine/lifecycle/lifecycle_state.h"
#include "engine/lifecycle/tab_close_preflight.h"
#include "engine/owner/owner_state.h"
#include "engine/owner/reply.h"
#include "engine/questions/dialogs.h"
#include "engine/tabs/closing.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/dispatch/dispatch.h"

namespace nc {

namespace {

// One approval that passed its checks, ready to commit.
struct Commit {
  std::string key;
  std::string token;
  // Set when the watchdog approved in place of the page; CommitAll then forces the close instead
  // of committing the token.
  bool byWatchdog = false;
};

// The approval's tab when it may be closed by a batch (open, adopted, not yet in it).
Tab* AvailableTab(const Json& approval, const std::vector<CloseMember>& members) {
  Tab* found = FindLiveTab(S(approval, "tab"));
  if (!found) return nullptr;
  Tab& tab = *found;
  if (!tab.browser || !tab.creation.clientCreated) return nullptr;
  // `members` holds the approvals accepted so far, so the second approval naming the same tab
  // fails here.
  for (const CloseMember& member : members) {
    if (member.key == tab.key) return nullptr;
  }
  return &tab;
}

// Whether the approval still matches the tab's page: its preflight, document and token,
// an allowing decision, no open dialog.
bool ApprovalHolds(Tab& tab, const Json& approval) {
  const TabClosePreflight& preflight = ClosePreflightOf(tab);
  const Json& record = preflight.record;
  std::string token = S(approval, "token");
  // An empty token is refused first, so it cannot match a record that has no token yet.
  if (token.empty() || S(approval, "owner") != preflight.owner ||
      S(approval, "document") != S(record, "document") || token != S(record, "token") ||
      !B(record, "allow") || B(record, "withdrawn"))
    return false;
  // A watchdog approval is held to the document generation alone here, since the page itself gave
  // no decision; a page's approval goes through ValidateClosePreflight.
  bool pageAgrees = preflight.byWatchdog
                        ? tab.load.documentGeneration == preflight.documentGeneration
                        : ValidateClosePreflight(tab, token);
  return pageAgrees && !TabHasDialog(tab.key);
}

// A committed tab that has not closed 750 ms later is ended by force.
void WatchCommit(const std::string& key, const std::string& owner) {
  dispatch::MainQueue::PostAfter(kClosePreflightWatchdog, [key, owner] {
    Tab* found = FindTab(key);
    if (!found) return;
    Tab& tab = *found;
    TabClosePreflight& preflight = ClosePreflightOf(tab);
    // Leaves the tab alone if it was retained meanwhile (closing is false again) or if its
    // preflight now has another owner.
    if (!tab.lifecycle.closing || !tab.browser || preflight.owner.empty() ||
        preflight.owner != owner)
      return;
    // Set before the forced close: with closing also set, ClosePreflightState then ignores late
    // states from the page.
    preflight.byWatchdog = true;
    ForceCloseUnresponsive(tab);
  });
}

void CommitAll(const std::vector<Commit>& commits) {
  for (const Commit& commit : commits) {
    Tab& tab = *FindTab(commit.key);
    if (commit.byWatchdog) {
      ForceCloseUnresponsive(tab);
    } else if (!CommitClosePreflight(tab, commit.token)) {
      // The approval lapsed between check and commit. The copied record keeps request, document
      // and token, which RecordCloseFinal needs to find the batch member.
      Json state = ClosePreflightOf(tab).record;
      state.update(Json{{"final", true}, {"closed", false}, {"phase", "retained"}});
      RecordCloseFinal(tab, state);
    }
  }
  // Timers start after all commits have been issued. Each tab is looked up again because a commit
  // may already have removed it.
  for (const Commit& commit : commits) {
    Tab* found = FindTab(commit.key);
    if (found) WatchCommit(commit.key, ClosePreflightOf(*found).owner);
  }
}

}  // namespace

void TabsCloseCommit(const Json& params, const std::string& id) {
  auto approvals = params.find("approvals");
  // A tab may appear once per batch, so more approvals than tabs cannot be valid: with 3 tabs, 4
  // approvals are refused.
  if (approvals == params.end() || !approvals->is_array() || approvals->empty() ||
      approvals->size() > TabCount()) {
    ReplyError(id, "Expected bounded native close approvals");
    return;
  }
  CloseScope scope;
  std::vector<CloseMember> members;
  std::vector<Commit> commits;
  for (const Json& entry : *approvals) {
    const Json approval = entry.is_object() ? entry : Json::object();
    Tab* tab = AvailableTab(approval, members);
    if (!tab) {
      ReplyError(id, "Close batch contains an unavailable or duplicate tab");
      return;
    }
    if (!ApprovalHolds(*tab, approval)) {
      ReplyError(id, "A native close approval expired; no page was closed");
      return;
    }
    const TabClosePreflight& preflight = ClosePreflightOf(*tab);
    members.push_back({tab->key, preflight.owner, S(preflight.record, "request"),
                       S(preflight.record, "document"), S(approval, "token")});
    commits.push_back({tab->key, S(approval, "token"), preflight.byWatchdog});
  }
  // Registered before the first commit so that an outcome arriving during CommitAll finds its
  // member. The true is `committing`, which holds back the reply until the loop is through.
  GetLifecycleState().closeBatches[id] = CloseBatch{id, members, true};
  if (GetOwnerState().PendingRequests.count(id))
    GetOwnerState().PendingRequests[id] = RequestClock() + kCloseBatchDeadline;
  // Must precede the commits: ClosePreflightTabClosing records "closed" just for a tab with this
  // flag set.
  for (const Commit& commit : commits) FindTab(commit.key)->lifecycle.closing = true;
  CommitAll(commits);
  auto batch = GetLifecycleState().closeBatches.find(id);
  if (batch == GetLifecycleState().closeBatches.end()) return;
  batch->second.committing = false;
  // Answers now if all outcomes arrived during the commits; otherwise the reply waits for
  // RecordCloseFinal or the deadline.
  ReplyCloseBatch(id, false);
}

void RecordCloseFinal(Tab& tab, const Json& state) {
  const std::string& owner = ClosePreflightOf(tab).owner;
  // Replies are sent after the loop because ReplyCloseBatch may erase a batch, which would
  // invalidate the iteration over closeBatches.
  std::vector<std::string> touched;
  for (auto& [batchId, batch] : GetLifecycleState().closeBatches) {
    bool changed = false;
    for (CloseMember& member : batch.members) {
      // The state has to match the very approval that was committed, and a member already final
      // keeps its first outcome.
      if (member.key != tab.key || member.final || member.owner != owner ||
          member.request != S(state, "request") || member.document != S(state, "document") ||
          member.token != S(state, "token"))
        continue;
      member.final = true;
      member.closed = B(state, "closed");
      // A retained tab stays and is usable.
      if (!member.closed) tab.lifecycle.closing = false;
      changed = true;
    }
    if (changed) touched.push_back(batchId);
  }
  for (const std::string& batchId : touched) ReplyCloseBatch(batchId, false);
}

// Example: A closed, B was retained, C is open. Without `force` nothing is sent; with it the
// answer has complete false, closed [A], retained [B] and unknown [C].
void ReplyCloseBatch(const std::string& batchId, bool force) {
  auto found = GetLifecycleState().closeBatches.find(batchId);
  if (found == GetLifecycleState().closeBatches.end() || found->second.committing) return;
  CloseBatch& batch = found->second;
  Json closed = Json::array(), retained = Json::array(), unknown = Json::array();
  for (const CloseMember& member : batch.members) {
    if (!member.final) {
      unknown.push_back(member.key);
    } else {
      (member.closed ? closed : retained).push_back(member.key);
    }
  }
  bool complete = unknown.empty();
  if (!complete && !force) return;
  // Emptying the request makes the answer happen once. After a forced answer the batch stays until
  // its last member is final, then is erased silently.
  std::string request = std::exchange(batch.request, "");
  if (complete) GetLifecycleState().closeBatches.erase(found);
  if (request.empty()) return;
  Reply(request,
        {{"complete", complete}, {"closed", closed}, {"retained", retained}, {"unknown", unknown}});
}

bool ExpireCloseRequest(const std::string& requestId) {
  if (GetLifecycleState().closeBatches.count(requestId)) {
    ReplyCloseBatch(requestId, true);
    return true;
  }
  for (Tab& tab : AllTabs()) {
    // Tabs with nothing waiting hold an empty string, so an empty request id has to be excluded or
    // it would match one of them.
    if (!requestId.empty() && ClosePreflightOf(std::as_const(tab)).waiting == requestId) {
      CancelClosePreflight(tab);
      return true;
    }
  }
  return false;
}

}  // namespace nc
