// Task read pages: the owner methods "read.page.create", "read.page.revoke" and
// "read.page.close", the request guard of a read page's browser (nc::ReadResourceGuard)
// and the read-page policy table the IO thread reads. Creating a read page is refused
// after its checks, so the tables stay empty; revocation, closing and the guard work on
// whatever they hold.
#pragma once

#include <memory>
#include <string>

#include "engine/base/values.h"
#include "engine/owner/owner.h"
#include "platform/cef/cef_resource_request_handler.h"

namespace nc {

// The "read.page." family (no tab): its three methods, and every other name of it.
void ReadPageCreate(const Json& params, const std::string& id);
void ReadPageRevoke(const Json& params, const std::string& id);
void ReadPageClose(const Json& params, const std::string& id);
void ReadPageOther(const Json& params, const std::string& id);

bool ReadPageIdentifier(const std::string& text);
bool ReadPageURL(const std::string& url);

// The policy of a browser, or empty (any thread).
std::shared_ptr<ReadPagePolicy> ReadPolicyForBrowser(CefRefPtr<CefBrowser> browser);
// Takes a closing browser's policy out and revokes it; sends "read.page.closed" for
// each read page of it (main thread).
void ReadPageBrowserClosed(int browserId);

// The identity of a read page.
Json ReadIdentity(const ReadPage& entry);

// Lets a read page's browser make only plain GET requests to acceptable URLs while its
// policy stands.
class ReadResourceGuard : public CefResourceRequestHandler {
 public:
  explicit ReadResourceGuard(std::shared_ptr<ReadPagePolicy> policy) : policy_(std::move(policy)) {}
  cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                          CefRefPtr<CefRequest> request,
                                          CefRefPtr<CefCallback> callback) override;
  bool Allowed(CefRefPtr<CefRequest> request) const;

 private:
  std::shared_ptr<ReadPagePolicy> policy_;
  NUV_CEF_REFCOUNTING(ReadResourceGuard);
};

// Revokes every policy and empties both tables (engine teardown and tests).
void ClearReadPages();

}  // namespace nc
