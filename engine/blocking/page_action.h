// The page action hold: every main-frame request of a browser waits until the owner has
// seen it. It is offered as "page.action" and released by the owner's
// "page.actionReply" for its id, or allowed 10 seconds later, whichever comes first.
#pragma once

#include <string>

#include "engine/base/values.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_request.h"
#include "platform/cef/cef_resource_request_handler.h"

namespace nc {

struct Tab;

// How long the owner has to answer.
constexpr double kPageActionSeconds = 10;

// One held main-frame request.
struct PageAsking {
  CefRefPtr<CefCallback> callback;
  CefRefPtr<CefRequest> request;
  std::string tabKey;
  bool blocked = false;  // the rule engine blocked it
};

// Offers a held request to the owner; from the IO thread (the work runs on the main
// queue).
void PageActionAsk(CefRefPtr<CefBrowser> browser, const std::string& url, const std::string& method,
                   int transition, bool blocked, CefRefPtr<CefRequest> request,
                   CefRefPtr<CefCallback> callback);

// Releases a held request (main thread); an unknown id does nothing.
void PageActionAnswered(const std::string& requestId, bool allow, const std::string* url);

// "page.actionReply" (per tab).
void PageActionReply(Tab& tab, const Json& params, const std::string& id);

// Releases every held request as its timer would (engine teardown and tests).
void ReleaseHeldPageActions();
// Fails the held navigations of one tab (it is closing: they will never be wanted).
void FailHeldPageActionsOf(const std::string& tabKey);

}  // namespace nc
