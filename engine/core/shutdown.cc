/*
 * Ends the process in stages, each a fallback for the one before. BeginShutdown only posts
 * Shutdown to the main queue and arms a timer, so it can run on a background thread. Shutdown
 * marks the tabs closing, asks their browsers to close and leaves a watch on each tab that is
 * still there. If tabs remain, the message loop is told to quit, and if that does not help the
 * process exits with a status. TearDown belongs after the loop, because the earlier steps look
 * tabs up in the tables it empties.
 */
#include "engine/core/shutdown.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "engine/core/cdp_ids.h"
#include "engine/core/engine.h"
#include "engine/core/flags.h"
#include "engine/core/poll_tick.h"
#include "engine/housekeeping/process_info.h"
#include "engine/core/reply.h"
#include "engine/core/cdp.h"
#include "engine/core/tab.h"
#include "engine/tabs/window.h"
#include "engine/tabs/profiles.h"
#include "platform/cef/cef_app.h"
#include "platform/cef/cef_values.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

// These must stay in ascending order. With a prompt main queue, a shutdown begun at 0 s forces
// leftover tabs at 0.75 s, quits the loop at 5 s, exits with status 3 at 15 s and with status 4 at
// 17 s.
constexpr double kCommittedCloseDelay = 0.75;
constexpr double kQuitAnywayDelay = 5;
constexpr double kLoopWedgedDelay = 15;
constexpr double kUnfinishedDelay = 17;

std::atomic<bool> shutdownBegun{false};

}  // namespace

int closeNesting = 0;

OwnerWatch::OwnerWatch() : watch_(std::make_unique<dispatch::ProcessWatch>()) {}

// Defined here because unique_ptr needs the complete ProcessWatch type to delete it, and the
// header only declares that type.
OwnerWatch::~OwnerWatch() = default;

bool OwnerWatch::Start() {
  pid_t owner = getppid();
  if (owner <= 1) return false;
  bool watching = watch_->Start(
      owner, [] { BeginShutdown("owner process exited"); },
      dispatch::ProcessWatch::Deliver::kBackground);
  // The owner can exit between the first getppid and the start of the watch; a changed parent pid
  // reveals that.
  return watching && getppid() == owner;
}

void BeginShutdown(const char* reason) {
  if (shutdownBegun.exchange(true)) return;
  fprintf(stderr, "NuvCore: %s, shutting down\n", reason);
  dispatch::MainQueue::Post([] { Shutdown(); });
  dispatch::PostGlobalAfter(kUnfinishedDelay, [] {
    fprintf(stderr, "NuvCore: shutdown did not finish, exiting\n");
    _exit(kExitShutdownUnfinished);
  });
}

void QuitMessageLoopOnce() {
  if (flags.quitPosted) return;
  flags.quitPosted = true;
  CefQuitMessageLoop();
}

void Shutdown() {
  flags.shutdownRequested = true;
  // Without a context the call returns with shuttingDown still false, so a later call can do the
  // work.
  if (!flags.contextReady || flags.shuttingDown) return;
  flags.shuttingDown = true;

  // Holds its own references, because closing a browser may change the tab table; the loop below
  // therefore looks each tab up again before and after the close.
  std::vector<CefRefPtr<CefBrowser>> closing;
  for (auto entry = tabs.begin(); entry != tabs.end();) {
    Tab& tab = entry->second;
    tab.closing = true;
    if (tab.browser) {
      closing.push_back(tab.browser);
      ++entry;
    } else {
      // Its creation is still pending: answer the creating request and forget it.
      ReplyError(tab.pendingCreate, "Client exited during tab creation");
      entry = tabs.erase(entry);
    }
  }
  fprintf(stderr, "NuvCore shutdown: closing %zu browsers\n", closing.size());

  for (const CefRefPtr<CefBrowser>& browser : closing) {
    Tab* tab = Find(browser);
    if (tab && tab->preflightUnanswered && tab->documentGeneration == tab->closeDocumentGeneration) {
      ForceCloseUnresponsive(*tab);
      continue;
    }
    browser->GetHost()->CloseBrowser(true);
    if ((tab = Find(browser))) WatchCommittedClose(tab->key);
  }

  if (closing.empty()) {
    QuitMessageLoopOnce();
    return;
  }
  dispatch::MainQueue::PostAfter(kQuitAnywayDelay, [] {
    if (tabs.empty()) return;
    fprintf(stderr, "NuvCore shutdown: %zu browsers did not close, quitting anyway\n", tabs.size());
    QuitMessageLoopOnce();
  });
  dispatch::PostGlobalAfter(kLoopWedgedDelay, [] {
    fprintf(stderr, "NuvCore shutdown: message loop wedged, exiting\n");
    _exit(kExitLoopWedged);
  });
}

void ForceCloseUnresponsive(Tab& tab) {
  bool shared = false;
  if (tab.rendererPid > 0) {
    for (const auto& [key, other] : tabs) {
      // Closing tabs do not count as sharing. Shutdown marks its tabs closing first, so two of
      // them in one renderer do not keep it alive.
      if (key != tab.key && !other.closing && other.rendererPid == tab.rendererPid) shared = true;
    }
  }
  if (shared) {
    // Another live tab uses the renderer: stop only this page's script.
    Mark("close.interrupt-shared-renderer", tab.key);
    tab.browser->GetHost()->ExecuteDevToolsMethod(NextCDPId(), "Runtime.terminateExecution",
                                                  CefDictionaryValue::Create());
  } else {
    Mark("close.end-renderer", tab.key);
    // Only a renderer that is still our own child of the recorded start is ended, so a
    // reused pid never kills an unrelated process.
    if (tab.rendererPid > 0 && IsOwnChildStartedAt(tab.rendererPid, tab.rendererStart)) {
      kill(tab.rendererPid, SIGKILL);
    }
  }
  tab.browser->GetHost()->CloseBrowser(true);
}

void WatchCommittedClose(std::string tabKey) {
  dispatch::MainQueue::PostAfter(kCommittedCloseDelay, [tabKey] {
    auto found = tabs.find(tabKey);
    if (found == tabs.end()) return;
    Tab& tab = found->second;
    if (tab.closing && tab.browser) ForceCloseUnresponsive(tab);
  });
}

void TearDown() {
  flags.allReadSessionsRevoked = true;
  readPages.clear();
  StopPollTick();
  // The hook is cleared before Close so that closing the connection here cannot call it.
  transport.onClose = nullptr;
  transport.Close();
  pendingCDP.clear();
  waitingWindows.clear();
  tabs.clear();
  profiles.clear();
  browserIndex.clear();
  PendingRequests.clear();
}

}  // namespace nc
