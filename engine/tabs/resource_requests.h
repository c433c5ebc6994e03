// How the browser client and the profiles' request contexts find the handler of a
// network request without tabs including the subsystem that filters requests: that
// subsystem registers its choice once at start-up. Called on the layer's IO thread.
#pragma once

#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_frame.h"
#include "platform/cef/cef_request.h"
#include "platform/cef/cef_resource_request_handler.h"

namespace nc {

// `browser` and `frame` may be null (a request of no browser, or of a worker).
using ResourceRequestChoice = CefRefPtr<CefResourceRequestHandler> (*)(
    CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
    bool isNavigation);

// Sets the choice (once, at start-up, before any browser exists).
void SetResourceRequestChoice(ResourceRequestChoice choice);

// The handler the registered choice gives, or null without one.
CefRefPtr<CefResourceRequestHandler> ChooseResourceRequestHandler(CefRefPtr<CefBrowser> browser,
                                                                  CefRefPtr<CefFrame> frame,
                                                                  CefRefPtr<CefRequest> request,
                                                                  bool isNavigation);

}  // namespace nc
