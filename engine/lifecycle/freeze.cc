#include "engine/lifecycle/freeze.h"

#include "engine/cdp/cdp.h"
#include "engine/hosting/tab_hosting.h"
#include "engine/owner/reply.h"
#include "engine/tabs/client.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"

namespace nc {
namespace {

void ReplyFrozen(const std::string& id, const Tab& tab, bool accepted) {
  Reply(id, {{"frozen", tab.lifecycle.frozen}, {"accepted", accepted}});
}

void StoreFrozen(Tab& tab, bool frozen) {
  tab.lifecycle.frozen = frozen;
  State(&tab, {{"frozen", frozen}});
}

}  // namespace

namespace {

CaptureGuard& RegisteredCaptureGuard() {
  static CaptureGuard guard = nullptr;
  return guard;
}

}  // namespace

void SetCaptureGuard(CaptureGuard guard) { RegisteredCaptureGuard() = guard; }

bool CaptureAllowsLifecycle(Tab& tab, const Json& params) {
  if (!params.contains("captureToken") && !params.contains("captureDocument")) return true;
  CaptureGuard guard = RegisteredCaptureGuard();
  return guard && guard(tab, params);
}

void TabFreeze(Tab& tab, const Json& params, const std::string& id) {
  bool frozen = B(params, "frozen");
  if (frozen && !CaptureAllowsLifecycle(tab, params)) {
    ReplyError(id, "Native capture snapshot retired or the page is active");
    return;
  }
  // A page the owner shows is never frozen: showing it resumes it.
  if (HostingOf(tab).visible) {
    ReplyFrozen(id, tab, false);
    return;
  }
  // A page held for a snapshot is accepted without asking Chromium.
  if (HostingOf(tab).snapshotHolds > 0) {
    StoreFrozen(tab, frozen);
    ReplyFrozen(id, tab, true);
    return;
  }
  std::string key = tab.key;
  CDP(tab, "Page.setWebLifecycleState", {{"state", frozen ? "frozen" : "active"}},
      [key, id, frozen](const std::optional<Json>&, const std::optional<std::string>& error) {
        Tab* found = FindTab(key);
        if (!found) {
          ReplyError(id, "Tab closed");
          return;
        }
        Tab& tab = *found;
        // Shown while the command ran: the page must not stay frozen behind the owner's
        // back, so it is resumed at once and the freeze is refused.
        if (!error && frozen && HostingOf(tab).visible) {
          CDP(tab, "Page.setWebLifecycleState", {{"state", "active"}}, Ignore);
          ReplyFrozen(id, tab, false);
          return;
        }
        if (!error) StoreFrozen(tab, frozen);
        ReplyFrozen(id, tab, !error);
      });
}

}  // namespace nc
