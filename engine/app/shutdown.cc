/*
 * Ends the engine in stages, from the loss of the owner to empty tables. The begin call posts the
 * orderly close to the main queue, which asks the browsers to close and quits the message loop if
 * they linger. Two background timers back this up with distinct exit statuses, since a blocked
 * main thread could not run them. The tables are emptied separately, once the loop is over.
 */
#include "engine/app/shutdown.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "engine/app/poll_tick.h"
#include "engine/base/engine_state.h"
#include "engine/base/flags.h"
#include "engine/owner/owner.h"
#include "engine/owner/owner_state.h"
#include "engine/owner/reply.h"
#include "engine/tabs/closing.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/base/log.h"
#include "platform/cef/cef_app.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

constexpr double kQuitAnywayDelay = 5;
constexpr double kLoopWedgedDelay = 15;
constexpr double kUnfinishedDelay = 17;

std::atomic<bool> shutdownBegun{false};

}  // namespace

OwnerWatch::OwnerWatch() : watch_(std::make_unique<dispatch::ProcessWatch>()) {}

OwnerWatch::~OwnerWatch() = default;

bool OwnerWatch::Start() {
  pid_t owner = getppid();
  if (owner <= 1) return false;
  bool watching = watch_->Start(
      owner, [] { BeginShutdown("owner process exited"); },
      dispatch::ProcessWatch::Deliver::kBackground);
  // When the parent exits before the watch is set up, this process gets a new parent, so a changed
  // id means the watch is on the wrong process.
  return watching && getppid() == owner;
}

void BeginShutdown(const char* reason) {
  if (shutdownBegun.exchange(true)) return;
  base::Log(base::Level::kInfo, "NuvCore: %s, shutting down", reason);
  dispatch::MainQueue::Post([] { Shutdown(); });
  // Nothing cancels this timer. If Shutdown starts at once, its own 15 s timer fires first, so
  // status 3 marks a loop that did not end and 4 a close that began late or not at all.
  dispatch::PostGlobalAfter(kUnfinishedDelay, [] {
    base::Log(base::Level::kError, "NuvCore: shutdown did not finish, exiting");
    _exit(kExitShutdownUnfinished);
  });
}

void Shutdown() {
  flags.shutdownRequested = true;
  if (!flags.contextReady || flags.shuttingDown) return;
  flags.shuttingDown = true;

  std::vector<CefRefPtr<CefBrowser>> closing;
  std::vector<std::string> unborn;  // tabs whose creation is still pending
  for (Tab& tab : AllTabs()) {
    tab.lifecycle.closing = true;
    if (tab.browser) {
      closing.push_back(tab.browser);
    } else {
      // Answer the creating request; the tab is forgotten after the walk.
      ReplyError(tab.creation.pendingCreate, "Client exited during tab creation");
      unborn.push_back(tab.key);
    }
  }
  for (const std::string& key : unborn) ForgetTab(key);
  base::Log(base::Level::kInfo, "NuvCore shutdown: closing %zu browsers", closing.size());

  for (const CefRefPtr<CefBrowser>& browser : closing) {
    browser->GetHost()->CloseBrowser(true);
    // Looked up again because the tab may be gone once its browser was told to close.
    if (Tab* tab = Find(browser)) WatchCommittedClose(tab->key);
  }

  if (closing.empty()) {
    QuitMessageLoopOnce();
    return;
  }
  dispatch::MainQueue::PostAfter(kQuitAnywayDelay, [] {
    if (TabCount() == 0) return;
    base::Log(base::Level::kWarning,
              "NuvCore shutdown: %zu browsers did not close, quitting anyway", TabCount());
    QuitMessageLoopOnce();
  });
  dispatch::PostGlobalAfter(kLoopWedgedDelay, [] {
    base::Log(base::Level::kError, "NuvCore shutdown: message loop wedged, exiting");
    _exit(kExitLoopWedged);
  });
}

void ClearEngineTables() { DestroyEngineStates(); }

void TearDown() {
  flags.allReadSessionsRevoked = true;
  GetOwnerState().readPages.clear();
  StopPollTick();
  // Dropped before Close so that closing the transport cannot call it.
  transport.onClose = nullptr;
  transport.Close();
  ClearEngineTables();
}

}  // namespace nc
