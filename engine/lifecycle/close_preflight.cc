/*
 * Asks a page whether it may close and keeps the decision in the tab's TabClosePreflight.
 * BeginClosePreflight starts a numbered attempt; its check, and the owner's dialog if needed,
 * report through Report to ClosePreflightState, which filters each state, stores it and answers
 * the waiting request. Raising the attempt number is what silences callbacks still under way.
 * WatchClosePreflight approves in place of a silent page, writing the record directly. An
 * approval's token is later used by CommitClosePreflight, and the final outcome goes to
 * RecordCloseFinal.
 */
#include "engine/lifecycle/close_preflight.h"

#include <utility>
#include <vector>

#include "engine/lifecycle/before_unload_check.h"
#include "engine/lifecycle/close_batch.h"
#include "engine/lifecycle/tab_close_preflight.h"
#include "engine/questions/dialogs.h"
#include "engine/questions/questions_state.h"
#include "engine/questions/request_id.h"
#include "engine/tabs/closing.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

// What the page's side of one preflight attempt needs to report a state later.
struct Attempt {
  // Callbacks hold the key and look the tab up again, since it may be gone by the time they run.
  std::string key;
  uint64_t number = 0;
  std::string request;
  std::string document;
};

// A state of the attempt with `fields` over the defaults.
Json AttemptState(const Tab& tab, const Attempt& attempt, const Json& fields) {
  // `fields` overwrite these defaults: Approved() turns decision and allow to true and adds a
  // token, while phase always comes from the caller. Without a browser the id is 0, and
  // ClosePreflightState drops the state.
  Json state = {{"version", 1},
                {"browserId", tab.browser ? tab.browser->GetIdentifier() : 0},
                {"accepted", true},
                {"request", attempt.request},
                {"document", attempt.document},
                {"decision", false},
                {"allow", false},
                {"withdrawn", false},
                {"final", false},
                {"closed", false}};
  state.update(fields);
  return state;
}

// Reports a state of the attempt when the tab still runs that attempt.
void Report(const Attempt& attempt, const Json& fields) {
  Tab* found = FindTab(attempt.key);
  if (!found) return;
  Tab& tab = *found;
  // If attempt 3 reports after attempt 4 began, or after a cancel raised the number, its state is
  // discarded.
  if (ClosePreflightOf(tab).attempt != attempt.number) return;
  ClosePreflightState(tab, AttemptState(tab, attempt, fields));
}

Json Approved() {
  // Each approval gets a fresh token, so one from an earlier approval no longer commits.
  return {{"phase", "approved"}, {"decision", true}, {"allow", true}, {"token", NewRequestId()}};
}

// The owner's answer to the preflight's beforeunload dialog decides.
void AskOwner(Tab& tab, const Attempt& attempt) {
  // Reported before the dialog opens, because an "asking" state that came after the decision would
  // replace the record and lose its token.
  Report(attempt, {{"phase", "asking"}});
  bool asked =
      OpenPreflightDialog(tab, "", ClosePreflightOf(tab).owner, [attempt](const Json& answer) {
        // No "accept" field means that the dialog went away undecided. That withdraws the
        // preflight, whereas accept false is a real decision with allow left false.
        if (!answer.contains("accept")) {
          Report(attempt,
                 {{"phase", "withdrawn"}, {"withdrawn", true}, {"reason", "dialog-withdrawn"}});
        } else if (B(answer, "accept")) {
          Report(attempt, Approved());
        } else {
          Report(attempt, {{"phase", "refused"}, {"decision", true}});
        }
      });
  // Another dialog of the page is open: the page cannot be asked now.
  if (!asked) {
    Report(attempt, {{"phase", "withdrawn"}, {"withdrawn", true}, {"reason", "dialog-busy"}});
  }
}

void CheckAnswered(const Attempt& attempt, std::optional<bool> wouldBlock,
                   const std::string& error) {
  Tab* found = FindTab(attempt.key);
  // Checked here as well as in Report, because AskOwner would otherwise open a dialog for an
  // outdated attempt.
  if (!found || ClosePreflightOf(*found).attempt != attempt.number) return;
  if (!wouldBlock) {
    // A page that cannot run its handlers in time counts as not answering.
    bool timedOut = error == "CDP timeout";
    Report(attempt, {{"phase", "withdrawn"},
                     {"withdrawn", true},
                     {"reason", timedOut ? "renderer-timeout" : "page-unavailable"},
                     {"error", error}});
    return;
  }
  if (*wouldBlock) {
    AskOwner(*found, attempt);
  } else {
    Report(attempt, Approved());
  }
}

// A refusal is not an end: its record has a decision but neither flag, so a later state may still
// follow it.
bool Ended(const Json& record) {
  return record.is_object() && (B(record, "withdrawn") || B(record, "final"));
}

// Whether a state may follow the tab's current record (request, document and, for a final
// state, the approval's token must match).
bool Follows(const Json& record, const Json& state) {
  // An empty field in the record accepts any value, which lets the first state of a preflight in.
  if (!S(record, "request").empty() && S(state, "request") != S(record, "request")) return false;
  if (!S(record, "document").empty() && S(state, "document") != S(record, "document")) return false;
  if (!B(state, "final")) return true;
  std::string phase = S(state, "phase");
  // A final state needs the token on record, so a preflight that was never approved cannot become
  // final. Its phase and closed flag must also agree.
  return !S(record, "token").empty() && S(state, "token") == S(record, "token") &&
         (phase == "closed" || phase == "retained") && B(state, "closed") == (phase == "closed");
}

}  // namespace

// The tab's preflight owner has to be set by the time the check answers, because
// ClosePreflightState ignores states while the owner is empty.
Json BeginClosePreflight(Tab& tab) {
  if (!tab.browser || tab.lifecycle.closing || tab.lifecycle.discarded || tab.renderer.rendererGone)
    return {{"accepted", false}};
  TabClosePreflight& preflight = ClosePreflightOf(tab);
  // Raising the number outdates callbacks of earlier attempts. The document id joins key and
  // generation: key "t7" at generation 3 gives "t7:3", so a new document gets a different id.
  Attempt attempt{tab.key, ++preflight.attempt, NewRequestId(),
                  tab.key + ":" + std::to_string(tab.load.documentGeneration)};
  CheckBeforeUnload(tab, [attempt](std::optional<bool> wouldBlock, const std::string& error) {
    CheckAnswered(attempt, wouldBlock, error);
  });
  return {{"accepted", true}, {"request", attempt.request}, {"document", attempt.document}};
}

bool ValidateClosePreflight(Tab& tab, const std::string& token) {
  const TabClosePreflight& preflight = ClosePreflightOf(tab);
  const Json& record = preflight.record;
  // The generation test makes an approval lapse once the tab has moved to another document, even
  // if the token still matches.
  return tab.browser && !token.empty() && S(record, "token") == token && B(record, "allow") &&
         !Ended(record) && tab.load.documentGeneration == preflight.documentGeneration;
}

bool CommitClosePreflight(Tab& tab, const std::string& token) {
  if (!ValidateClosePreflight(tab, token)) return false;
  // The page approved: closing the target skips its beforeunload.
  tab.browser->GetHost()->CloseBrowser(true);
  return true;
}

void ClosePreflightState(Tab& tab, Json state) {
  CloseScope scope;
  TabClosePreflight& preflight = ClosePreflightOf(tab);
  if (!tab.browser || preflight.owner.empty()) return;
  if (N(state, "version") != 1 || N(state, "browserId") != tab.browser->GetIdentifier() ||
      S(state, "request").empty() || S(state, "document").empty())
    return;
  // After a watchdog approval a page that wakes up can just take it back, by withdrawing or
  // refusing. Its late "asking" or approval is dropped, so the token already handed out stays
  // valid; once the tab is closing, nothing from the page counts.
  if (preflight.byWatchdog) {
    if (tab.lifecycle.closing || S(state, "reason") == "renderer-timeout") return;
    if (!B(state, "withdrawn") && !(B(state, "decision") && !B(state, "allow"))) return;
  }
  if (Ended(preflight.record) || !Follows(preflight.record, state)) return;

  // A state that got this far comes from the page, so it replaces the watchdog's approval.
  preflight.byWatchdog = false;
  preflight.record = state;
  preflight.approved = B(state, "decision") && B(state, "allow");
  Json event = state;
  event["owner"] = preflight.owner;
  Event("tab.closePreflight", &tab, event);

  if (B(state, "final")) {
    // Runs before the owner is cleared, because batch members are matched by owner.
    RecordCloseFinal(tab, state);
    if (!B(state, "closed")) ClosePreflightOf(tab).owner.clear();
  } else if (B(state, "decision") || B(state, "withdrawn")) {
    // Taken out before replying, so a later state, such as a withdrawal after approval, does not
    // answer the same request again.
    std::string waiting = std::exchange(preflight.waiting, "");
    Reply(waiting, event);
  }
}

void CancelClosePreflight(Tab& tab) {
  TabClosePreflight& preflight = ClosePreflightOf(tab);
  // The page's side stops: a check or dialog answer still on its way does nothing.
  if (!S(preflight.record, "request").empty() && tab.browser && !tab.lifecycle.closing &&
      !B(preflight.record, "final"))
    ++preflight.attempt;
  std::string waiting = std::exchange(preflight.waiting, "");
  // Copied because the fields are cleared below, while the dialog search still needs the owner.
  std::string owner = preflight.owner;
  // For a closing tab the owner and record stay, since RecordCloseFinal and the commit timer still
  // compare against them.
  if (!tab.lifecycle.closing) {
    preflight.owner.clear();
    preflight.record = nullptr;
    preflight.byWatchdog = false;
    preflight.approved = false;
  }
  if (!owner.empty()) {
    for (auto entry = GetQuestionsState().pageQuestions.begin();
         entry != GetQuestionsState().pageQuestions.end(); ++entry) {
      // Matching on the owner limits this to the preflight's own dialog; other dialogs of the page
      // stay open.
      if (entry->second.tab == tab.key && entry->second.isDialog &&
          entry->second.preflightToken == owner)
        QueueDialogReply(entry, false, "");
    }
  }
  if (!waiting.empty()) ReplyError(waiting, "Native close preflight cancelled");
}

void WatchClosePreflight(const std::string& tabKey, const std::string& owner,
                         const std::string& requestId) {
  dispatch::MainQueue::PostAfter(kClosePreflightWatchdog, [tabKey, owner, requestId] {
    Tab* found = FindTab(tabKey);
    if (!found) return;
    Tab& tab = *found;
    TabClosePreflight& preflight = ClosePreflightOf(tab);
    // The timer has no cancel; it does nothing if the preflight changed hands, was already
    // answered or led to a commit.
    if (preflight.owner != owner || preflight.waiting != requestId || tab.lifecycle.closing) return;
    // The owner is still deciding on the page's dialog: that is not the page hanging.
    if (TabHasDialog(tab.key)) {
      // Starts another full interval, so the page is judged 0.75 after the last check that still
      // found a dialog.
      WatchClosePreflight(tabKey, owner, requestId);
      return;
    }
    const Json& record = preflight.record;
    // Approving for the page needs a known request on the same document; without that the
    // preflight is cancelled, not approved.
    if (tab.load.documentGeneration != preflight.documentGeneration || !tab.browser ||
        S(record, "request").empty() || S(record, "document").empty()) {
      CancelClosePreflight(tab);
      return;
    }
    // Starting from the record keeps its request and document, so a later refusal by the page
    // still passes Follows.
    Json answer = record;
    answer.update(Json{{"version", 1},
                       {"browserId", tab.browser->GetIdentifier()},
                       {"phase", "approved"},
                       {"decision", true},
                       {"allow", true},
                       {"token", NewRequestId()},
                       {"owner", owner},
                       {"unresponsive", true}});
    Mark("close.preflight-timeout", tab.key);
    preflight.approved = true;
    preflight.byWatchdog = true;
    preflight.record = answer;
    // Cleared before the reply so that neither a late page state nor a cancel answers this request
    // a second time.
    preflight.waiting.clear();
    Reply(requestId, answer);
  });
}

void ClosePreflightDocumentChanged(Tab& tab) {
  TabClosePreflight& preflight = ClosePreflightOf(tab);
  if (preflight.owner.empty() || tab.lifecycle.closing) return;
  // The watchdog approved a document that is now gone, so the approval is dropped entirely instead
  // of being marked withdrawn.
  if (preflight.byWatchdog) {
    CancelClosePreflight(tab);
    return;
  }
  if (!preflight.record.is_object() || Ended(preflight.record)) return;
  // Silences the old document's callbacks. The withdrawal goes straight to ClosePreflightState
  // because Report would now reject the old number, and it keeps the old document id so that
  // Follows accepts it.
  ++preflight.attempt;
  Json state = preflight.record;
  state.update(Json{{"phase", "withdrawn"}, {"withdrawn", true}, {"reason", "document-changed"}});
  ClosePreflightState(tab, state);
}

void ClosePreflightTabClosing(Tab& tab) {
  TabClosePreflight& preflight = ClosePreflightOf(tab);
  // The closing flag marks a committed close; a tab that goes away without it is not recorded as
  // closed and just has its preflight cancelled. RecordCloseFinal is called directly because
  // ClosePreflightState drops states of a closing tab the watchdog approved.
  if (tab.lifecycle.closing && !preflight.owner.empty() && preflight.record.is_object()) {
    Json state = preflight.record;
    state.update(Json{{"final", true}, {"closed", true}, {"phase", "closed"}});
    RecordCloseFinal(tab, state);
  }
  CancelClosePreflight(tab);
}

}  // namespace nc
