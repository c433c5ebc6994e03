// Print requests: a page asks to be printed (window.print() or execCommand('print'),
// caught by the print wrapper, or a real print of Chromium's that slipped past it, seen
// by the print watcher) and the owner gets "print.request". The request's id is also
// the name of its print source: "page.printPDF" with "printSource" prints the page
// while the source lives, "print.source.release" ends the source and "print.finish" the
// request. A tab has at most one unfinished request; while it lasts, further asks of the
// page are dropped, as Chromium drops print() while its print dialog is open. A new
// main document, the end of the asking document or of the renderer, and the tab's close
// withdraw the tab's requests ("print.withdrawn").
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// The main-world binding of the print wrapper and the page-hooks binding of the watcher.
constexpr const char* kPrintBinding = "__nuvPrint";
constexpr const char* kPrintStartedBinding = "__nuvPrintStarted";
extern const char* const kPrintWrapperSource;
extern const char* const kPrintWatcherSource;

// The wrapper asked to print the document of page context `contextId`.
void OnPrintAsked(Tab& tab, const Json& report, int contextId);
// The watcher saw Chromium start a print in the document of context `contextId`.
void OnPrintStarted(Tab& tab, const Json& report, int contextId);

// "print.finish": replies {"finished": true} when it ended the tab's open request
// `request`, else {"finished": false}; never an error.
void PrintFinish(Tab& tab, const Json& params, const std::string& id);

// True when `source` names a print source of the tab that was not released.
bool PrintSourceLive(Tab& tab, const std::string& source);
// Releases the tab's print source; false when it was not live.
bool ReleasePrintSource(Tab& tab, const std::string& source);

// The tab's DevTools print of its page started or ended: the "beforeprint" such a print
// fires is the engine's own, not the page's.
void NotePagePrinting(Tab& tab, bool printing);

// Withdraws every request of the tab (all), or those asked by context `contextId`.
void WithdrawPrintRequests(Tab& tab);
void WithdrawPrintRequestsOfContext(Tab& tab, int contextId);

}  // namespace nc
