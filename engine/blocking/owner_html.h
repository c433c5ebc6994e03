// Owner-supplied HTML: "tab.loadHTML" stores HTML for a tab's browser under the URL's
// canonical form and loads the URL; the browser's matching main-frame request is then
// answered from memory, once, instead of the network (nc::HTMLResourceRequests).
#pragma once

#include <string>

#include "engine/base/values.h"
#include "platform/cef/cef_resource_request_handler.h"

namespace nc {

struct Tab;

// The URL without its fragment, with "/" added when nothing follows the authority.
std::string CanonicalPageURL(const std::string& url);

// Whether HTML waits for `browserId` (any thread).
bool HasOwnerHTML(int browserId);

// The handler of a navigation request of a browser whose HTML waits.
class HTMLResourceRequests : public CefResourceRequestHandler {
 public:
  explicit HTMLResourceRequests(int browserId) : browserId_(browserId) {}
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                   CefRefPtr<CefFrame> frame,
                                                   CefRefPtr<CefRequest> request) override;
  // A request that is not served goes through the blocker and the hold like any other,
  // so that HTML waiting for a URL never lets another request past them.
  cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                          CefRefPtr<CefRequest> request,
                                          CefRefPtr<CefCallback> callback) override;

 private:
  int browserId_;
  NUV_CEF_REFCOUNTING(HTMLResourceRequests);
};

// "tab.loadHTML" and "input.text.native" (per tab).
void TabLoadHTML(Tab& tab, const Json& params, const std::string& id);
void InputTextNative(Tab& tab, const Json& params, const std::string& id);

// Forgets the HTML that waits for a browser that closed.
void ForgetOwnerHTML(int browserId);

// Empties the table (engine teardown and tests).
void ClearOwnerHTML();

}  // namespace nc
