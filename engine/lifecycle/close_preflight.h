// The close preflight of one tab: the beforeunload handshake that asks a page whether it
// may close, without closing it.
//
// Begin starts the beforeunload check (before_unload_check.h). A page that would not
// block is approved at once; one that would is asked through a beforeunload dialog to
// the owner ("dialog.open"), whose answer decides. Each step is a preflight state, reported
// to the owner as "tab.closePreflight"; the decision also answers the waiting
// "tab.close.prepare". An approval carries a token; committing with that token closes the
// page without running beforeunload again. A new document withdraws the preflight.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// How long the watchdog waits for a page before answering for it.
constexpr double kClosePreflightWatchdog = 0.75;

// Starts the page's side of a preflight: {"accepted": true, "request", "document"} when
// the page can be asked (the decision comes later as a state), else {"accepted": false}.
Json BeginClosePreflight(Tab& tab);
// True when `token` is the current approval of the tab's page.
bool ValidateClosePreflight(Tab& tab, const std::string& token);
// Closes the page for the approval `token`, without asking it again; false when the
// token is not the current approval.
bool CommitClosePreflight(Tab& tab, const std::string& token);

// Takes a preflight state of the tab's page: checks it against the tab's preflight,
// stores it, tells the owner and answers or finishes what waits on it.
void ClosePreflightState(Tab& tab, Json state);

// Ends the tab's preflight: the page's side stops, the waiting "tab.close.prepare" is
// answered "Native close preflight cancelled" and its beforeunload dialog cancelled.
void CancelClosePreflight(Tab& tab);

// Answers for a page that did not decide within kClosePreflightWatchdog.
void WatchClosePreflight(const std::string& tabKey, const std::string& owner,
                         const std::string& requestId);

// The tab's main frame began a new document: a preflight of the old one is withdrawn.
void ClosePreflightDocumentChanged(Tab& tab);
// The tab is closing: a committed preflight is final ("closed"); any other ends.
void ClosePreflightTabClosing(Tab& tab);

}  // namespace nc
