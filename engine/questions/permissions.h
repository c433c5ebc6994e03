// Permission and capture prompts: a page's permission ask becomes an owner question of
// kind "capture", "location", "notifications" or "permission"; the owner's answer grants
// or denies it, and a grant lasts for one use (its content settings go back to the
// default shortly after) unless the owner keeps it. Also the owner's direct access to
// content settings: "permission.set" for a profile and "permission.state" for a tab.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/values.h"
#include "platform/cef/cef_permission_handler.h"

namespace nc {

struct Tab;

// The client's permission callbacks, registered with the browser client at start-up.
class PermissionPrompts : public CefPermissionHandler {
 public:
  bool OnShowPermissionPrompt(CefRefPtr<CefBrowser> browser, uint64_t promptId,
                              const CefString& requestingOrigin, uint32_t requestedPermissions,
                              CefRefPtr<CefPermissionPromptCallback> callback) override;
  void OnDismissPermissionPrompt(CefRefPtr<CefBrowser> browser, uint64_t promptId,
                                 cef_permission_request_result_t result) override;

 private:
  NUV_CEF_REFCOUNTING(PermissionPrompts);
};

// Grant names and their content-setting types, in search order.
struct GrantKind {
  const char* name;
  int type;
};
extern const GrantKind kGrantKinds[20];

// The content-setting type of a grant name.
std::optional<int> GrantType(const std::string& name);
// The content-setting types behind the bits of a permission request.
std::vector<int> PromptTypes(uint32_t mask);
// The URL of the tab's main frame, or "".
std::string GrantTopLevel(const std::string& tabKey);
// Resets the content settings of `types` for `origin` (alone and under the tab's page) to
// the default, 0.4 s from now.
void ForgetGrant(const std::string& tabKey, const std::string& origin, std::vector<int> types);

// "permission.set" {"profile", "entries"} -> {"written"}.
void PermissionSet(const Json& params, const std::string& id);
// "permission.state" {"origin"} -> {"values": {grant name: {"origin", "top"}}}.
void PermissionState(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
