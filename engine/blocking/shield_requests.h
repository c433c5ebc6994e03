// nc::ShieldRequests: the content blocker's one resource-request handler. On the IO
// thread it asks the rule engine about every request, cancels the blocked ones with the
// per-browser counts, and holds every main-frame request of a browser until the owner
// has seen it ("page.action", page_action.h).
#pragma once

#include <string>
#include <string_view>

#include "platform/cef/cef_resource_request_handler.h"

namespace nc {

class ShieldRequests : public CefResourceRequestHandler {
 public:
  cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                          CefRefPtr<CefRequest> request,
                                          CefRefPtr<CefCallback> callback) override;

 private:
  NUV_CEF_REFCOUNTING(ShieldRequests);
};

// The process-wide handler, made on first use.
CefRefPtr<CefResourceRequestHandler> ShieldHandler();

// The request kind bits of the rule engine for a resource type.
uint16_t ShieldTypeBits(int resourceType);

// Whether the engine of the current configuration blocks a request of `type` to `url`
// made for the page at `pageURL`; sets *excepted when an allow rule spared it. False
// whenever the blocker does not apply (no engine, disabled, non-web or exempt page).
bool ShieldBlocks(std::string_view url, std::string_view pageURL, int type, bool popup,
                  bool* excepted);

}  // namespace nc
