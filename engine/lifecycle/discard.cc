#include "engine/lifecycle/discard.h"

#include "engine/cdp/cdp.h"
#include "engine/hosting/tab_hosting.h"
#include "engine/lifecycle/freeze.h"
#include "engine/lifecycle/tab_discard.h"
#include "engine/owner/reply.h"
#include "engine/tabs/client.h"
#include "engine/tabs/renderer_end.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/base/log.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

// True when another open tab's page lives in the tab's renderer process, which a discard
// would end too.
bool SharesRenderer(const Tab& tab) {
  if (tab.renderer.rendererPid <= 0) return false;
  for (const Tab& other : AllTabs()) {
    if (other.key != tab.key && !other.lifecycle.closing &&
        other.renderer.rendererPid == tab.renderer.rendererPid)
      return true;
  }
  return false;
}

// Ends the page's renderer process: by its pid when the engine knows it (only while it is
// still our own renderer of the recorded start), else from inside the page.
void EndPageRenderer(Tab& tab) {
  if (tab.renderer.rendererPid > 0 &&
      EndRenderer(tab.renderer.rendererPid, tab.renderer.rendererStart) == RendererEnd::kEnded)
    return;
  // The command itself is never answered.
  CDP(tab, "Page.crash", Json::object(), Ignore);
}

// Answers the waiting discard, if any, with `discarded`.
void FinishDiscard(Tab& tab, bool discarded) {
  if (!tab.lifecycle.discarding) return;
  tab.lifecycle.discarding = false;
  TabDiscard& discard = DiscardOf(tab);
  ++discard.attempt;
  std::string request = std::move(discard.request);
  discard.request.clear();
  NativeDiscarded(tab, discarded);
  if (!request.empty()) Reply(request, {{"discarded", discarded}});
}

void WatchDiscard(const std::string& key, uint64_t attempt) {
  dispatch::MainQueue::PostAfter(kDiscardTimeout, [key, attempt] {
    Tab* found = FindTab(key);
    if (!found || DiscardOf(*found).attempt != attempt) return;
    // The renderer did not end: the page stays as it was.
    FinishDiscard(*found, false);
  });
}

// Starts a discard that answers `id` (none when empty) once the renderer ended or the
// time-out passed.
void StartDiscard(Tab& tab, const std::string& id) {
  TabDiscard& discard = DiscardOf(tab);
  discard.request = id;
  ++discard.attempt;
  // Marked before the renderer ends, so that its end is not reported as a crash.
  tab.lifecycle.discarding = true;
  WatchDiscard(tab.key, discard.attempt);
  EndPageRenderer(tab);
}

}  // namespace

bool CanDiscardPage(const Tab& tab) {
  return !tab.lifecycle.discarded && !tab.lifecycle.discarding && !tab.renderer.rendererGone &&
         !SharesRenderer(tab);
}

void DiscardPage(Tab& tab) {
  if (CanDiscardPage(tab)) StartDiscard(tab, "");
}

void NativeDiscarded(Tab& tab, bool discarded) {
  bool was = tab.lifecycle.discarded;
  base::Log(base::Level::kInfo, "NuvCore discarded tab=%s value=%d (was %d)", tab.key.c_str(),
            discarded, was);
  tab.lifecycle.shedPending = false;
  if (discarded == was) return;
  if (discarded) {
    tab.renderer.rendererPid = 0;
    tab.renderer.rendererStart = 0;
  }
  tab.lifecycle.discarded = discarded;
  if (!tab.internal) {
    State(&tab, {{"discarded", discarded}, {"rendererPID", tab.renderer.rendererPid}});
  }
}

void TabDiscardRequest(Tab& tab, const Json& params, const std::string& id) {
  if (!CaptureAllowsLifecycle(tab, params)) {
    ReplyError(id, "Native capture snapshot retired or the page is active");
    return;
  }
  if (HostingOf(tab).visible) {
    Reply(id, {{"discarded", false}, {"refused", "visible"}});
    return;
  }
  if (!CanDiscardPage(tab)) {
    Reply(id, {{"discarded", false}, {"refused", "unavailable"}});
    return;
  }
  StartDiscard(tab, id);
}

void TabRestore(Tab& tab, const Json&, const std::string& id) {
  bool restored = tab.lifecycle.discarded;
  if (restored) {
    tab.lifecycle.frozen = false;
    NativeDiscarded(tab, false);
    // The browser kept the history: a reload brings back the same entry.
    tab.browser->Reload();
  }
  Reply(id, {{"restored", restored}, {"discarded", restored ? false : tab.lifecycle.discarded}});
}

void DiscardRendererGone(Tab& tab) { FinishDiscard(tab, true); }

void DiscardTabClosing(Tab& tab) {
  if (!tab.lifecycle.discarding) return;
  tab.lifecycle.discarding = false;
  TabDiscard& discard = DiscardOf(tab);
  ++discard.attempt;
  if (!discard.request.empty()) ReplyError(discard.request, "Tab closed");
  discard.request.clear();
}

}  // namespace nc
