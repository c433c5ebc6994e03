/*
 * Holds a request while the owner decides about it. PageActionAsk moves to the main queue, stores
 * the CEF callback under a new id, sends the "page.action" event and starts a timer. The owner's
 * reply, the timer, the closing of the tab or the engine's teardown then takes the entry out of
 * holdTable and answers the callback; whichever comes later finds no entry. The table needs no
 * lock because it is used on the main thread.
 */
#include "engine/blocking/page_action.h"

#include <cstdio>
#include <map>
#include <random>

#include "engine/blocking/block_statistics.h"
#include "engine/blocking/blocking_state.h"
#include "engine/owner/reply.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

std::string NewRequestId() {
  static std::random_device device;
  static std::mt19937_64 generator(device());
  uint64_t high = generator(), low = generator();
  // Clears bits 12 to 15 and sets them to 4, so the third group starts with "4". The next line
  // fixes the top two bits of `low` to 10, so the fourth group starts with 8, 9, A or B.
  high = (high & 0xFFFFFFFFFFFF0FFFull) | 0x4000;            // version 4
  low = (low & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000;  // RFC 4122 variant
  // 32 digits, 4 dashes and the final zero take 37 bytes.
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(high >> 32),
                static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                static_cast<unsigned>(low >> 48),
                static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
  return text;
}

void Release(const CefRefPtr<CefCallback>& callback, bool blocked) {
  if (blocked) {
    callback->Cancel();
  } else {
    callback->Continue();
  }
}

bool IsWebURL(const std::string& url) {
  return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

}  // namespace

void PageActionAsk(CefRefPtr<CefBrowser> browser, const std::string& url, const std::string& method,
                   int transition, bool blocked, CefRefPtr<CefRequest> request,
                   CefRefPtr<CefCallback> callback) {
  // Captures by value: the strings and references must outlive this call, which returns before the
  // block runs.
  dispatch::MainQueue::Post([=] {
    Tab* tab = Find(browser);
    if (!tab || tab->internal || tab->lifecycle.closing) {
      // Nobody is asked about such a tab, so the blocker's own verdict stands.
      Release(callback, blocked);
      return;
    }
    std::string requestId = NewRequestId();
    Mark("page.action.asked", tab->key);
    // Stored before the event goes out, so that even an immediate answer finds its entry.
    GetBlockingState().holdTable[requestId] = {callback, request, tab->key, blocked};
    Event("page.action", tab,
          {{"url", url},
           {"method", method},
           {"transition", transition},
           {"request", requestId},
           {"gesture", tab->load.navigationGesture},
           {"redirect", tab->load.navigationRedirect}});
    // The timer is not cancelled by an answer; it then finds no entry and does nothing. When it
    // does fire, it allows without a new URL, which still cancels a request the blocker had
    // refused.
    dispatch::MainQueue::PostAfter(kPageActionSeconds,
                                   [requestId] { PageActionAnswered(requestId, true, nullptr); });
  });
}

void PageActionAnswered(const std::string& requestId, bool allow, const std::string* url) {
  auto it = GetBlockingState().holdTable.find(requestId);
  if (it == GetBlockingState().holdTable.end()) return;
  PageAsking asking = std::move(it->second);
  // Erased before the callback is used, so that it is answered only once.
  GetBlockingState().holdTable.erase(it);
  Mark("page.action.answered", asking.tabKey);
  if (!allow) {
    asking.callback->Cancel();
    return;
  }
  if (url && IsWebURL(*url) && *url != asking.request->GetURL().ToString()) {
    // The blocker marked this main frame as blocked, but the request now goes on to another URL.
    // Without clearing the mark, a later abort would be reported as an ad blocker hit.
    if (asking.blocked) {
      Tab* tab = FindTab(asking.tabKey);
      if (tab && tab->browser) ClearMainFrameBlocked(tab->browser->GetIdentifier());
    }
    asking.request->SetURL(*url);
    asking.callback->Continue();
    return;
  }
  // Allowing with no URL, the same URL or one that is not http or https does not overrule the
  // blocker.
  Release(asking.callback, asking.blocked);
}

void PageActionReply(Tab&, const Json& params, const std::string& id) {
  auto url = params.find("url");
  std::string answerURL = url != params.end() && url->is_string() ? url->get<std::string>() : "";
  bool hasURL = url != params.end() && url->is_string();
  PageActionAnswered(S(params, "request"), B(params, "allow"), hasURL ? &answerURL : nullptr);
  Reply(id, Json::object());
}

void ReleaseHeldPageActions() {
  // The entries are moved out first, so that the table is already empty while the callbacks run.
  auto held = std::move(GetBlockingState().holdTable);
  GetBlockingState().holdTable.clear();
  for (auto& [requestId, asking] : held) Release(asking.callback, asking.blocked);
}

void FailHeldPageActionsOf(const std::string& tabKey) {
  for (auto it = GetBlockingState().holdTable.begin(); it != GetBlockingState().holdTable.end();) {
    if (it->second.tabKey != tabKey) {
      ++it;
      continue;
    }
    // Copied before the erase destroys the entry. Unlike ReleaseHeldPageActions, this cancels
    // requests the blocker had passed as well, since their tab is going away.
    CefRefPtr<CefCallback> callback = it->second.callback;
    it = GetBlockingState().holdTable.erase(it);
    callback->Cancel();
  }
}

}  // namespace nc
