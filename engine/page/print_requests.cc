#include "engine/page/print_requests.h"

#include <chrono>
#include <map>
#include <vector>

#include "engine/base/flags.h"
#include "engine/owner/reply.h"
#include "engine/page/encoding.h"
#include "engine/page/pdf_streams.h"
#include "engine/page/print_watcher.js.h"
#include "engine/page/print_wrapper.js.h"
#include "engine/scripting/sessions.h"
#include "engine/scripting/tab_script.h"
#include "engine/tabs/tab.h"

namespace nc {

const char* const kPrintWrapperSource = kPrintWrapperJs;
const char* const kPrintWatcherSource = kPrintWatcherJs;

namespace {

using PrintClock = std::chrono::steady_clock;

// A "beforeprint" this soon after the engine's own print ended is still that print's.
constexpr std::chrono::milliseconds kOwnPrintEcho{1500};

struct PrintRequest {
  int contextId = 0;      // the asking document's context on the top session
  bool finished = false;  // the owner said "print.finish"
  bool released = false;  // the owner released its print source
};

// The tab's print requests by id, kept until both finished and released, or withdrawn.
struct TabPrintRequests : TabRecord {
  std::map<std::string, PrintRequest> requests;
  bool pagePrinting = false;
  PrintClock::time_point pagePrintEnded{};
};

TabPrintRequests& PrintRequestsOf(Tab& tab) { return tab.records.Get<TabPrintRequests>(); }

bool HasOpenRequest(const TabPrintRequests& prints) {
  for (const auto& [id, request] : prints.requests) {
    if (!request.finished) return true;
  }
  return false;
}

// The page context `contextId` of the tab's top session, or null.
const ScriptContext* TopContext(const Tab& tab, int contextId) {
  return FindContext(ScriptOf(tab), [&](const ScriptContext& context) {
    return context.session.empty() && context.id == contextId;
  });
}

// Opens a request for the document of context `contextId` (a context of any world of
// that document); `pageContextId` is its page context, which withdraws it when it ends.
void OpenRequest(Tab& tab, int contextId) {
  const ScriptContext* context = TopContext(tab, contextId);
  if (!context) return;
  const ScriptContext* page = FindContext(ScriptOf(tab), [&](const ScriptContext& candidate) {
    return candidate.session.empty() && candidate.isDefault &&
           candidate.frameId == context->frameId;
  });
  if (!page) return;
  TabPrintRequests& prints = PrintRequestsOf(tab);
  if (HasOpenRequest(prints)) return;
  // Only a tab the owner made and shows hears of requests; any other page's ask ends at
  // once, finished and released.
  if (tab.internal || !tab.creation.clientCreated || !tab.browser || !flags.clientReady) return;
  std::string id = NewUuid();
  prints.requests[id] = PrintRequest{.contextId = page->id};
  Event("print.request", &tab,
        {{"request", id}, {"frame", ScriptFrame(tab, *page)}, {"document", page->documentToken}});
}

void Withdraw(Tab& tab, const std::vector<std::string>& ids) {
  TabPrintRequests& prints = PrintRequestsOf(tab);
  for (const std::string& id : ids) {
    prints.requests.erase(id);
    CancelNativePrintSource(tab, id);
    Event("print.withdrawn", &tab, {{"request", id}});
  }
}

}  // namespace

void OnPrintAsked(Tab& tab, const Json&, int contextId) { OpenRequest(tab, contextId); }

void OnPrintStarted(Tab& tab, const Json&, int contextId) {
  // The engine's own prints fire "beforeprint" too.
  TabPrintRequests& prints = PrintRequestsOf(tab);
  if (prints.pagePrinting || PrintClock::now() - prints.pagePrintEnded < kOwnPrintEcho) return;
  // Chromium printed past the wrapper: the document stays unprintable by DevTools until
  // it navigates, so printing its source fails with Chromium's own error.
  OpenRequest(tab, contextId);
}

void NotePagePrinting(Tab& tab, bool printing) {
  TabPrintRequests& prints = PrintRequestsOf(tab);
  prints.pagePrinting = printing;
  if (!printing) prints.pagePrintEnded = PrintClock::now();
}

void PrintFinish(Tab& tab, const Json& params, const std::string& id) {
  bool finished = false;
  TabPrintRequests& prints = PrintRequestsOf(tab);
  auto found = prints.requests.find(S(params, "request"));
  if (tab.browser && found != prints.requests.end() && !found->second.finished) {
    found->second.finished = true;
    finished = true;
    if (found->second.released) prints.requests.erase(found);
  }
  Reply(id, {{"finished", finished}});
}

bool PrintSourceLive(Tab& tab, const std::string& source) {
  TabPrintRequests& prints = PrintRequestsOf(tab);
  auto found = prints.requests.find(source);
  return found != prints.requests.end() && !found->second.released;
}

bool ReleasePrintSource(Tab& tab, const std::string& source) {
  TabPrintRequests& prints = PrintRequestsOf(tab);
  auto found = prints.requests.find(source);
  if (found == prints.requests.end() || found->second.released) return false;
  found->second.released = true;
  if (found->second.finished) prints.requests.erase(found);
  return true;
}

void WithdrawPrintRequests(Tab& tab) {
  std::vector<std::string> ids;
  for (const auto& [id, request] : PrintRequestsOf(tab).requests) ids.push_back(id);
  Withdraw(tab, ids);
}

void WithdrawPrintRequestsOfContext(Tab& tab, int contextId) {
  std::vector<std::string> ids;
  for (const auto& [id, request] : PrintRequestsOf(tab).requests) {
    if (request.contextId == contextId) ids.push_back(id);
  }
  Withdraw(tab, ids);
}

}  // namespace nc
