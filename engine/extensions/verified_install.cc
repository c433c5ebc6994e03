/*
 * Starts a package install through the tab's request context and answers the owner from a
 * callback. ExtensionInstallCrx checks the tab, the path and the id, sets the request's deadline
 * and hands a VerifiedCrxDone to the layer. That object has its own request id, profile and
 * extension id, so it needs no tab when the completion arrives.
 */
#include "engine/extensions/verified_install.h"

#include "engine/base/request_clock.h"
#include "engine/extensions/control_tab.h"
#include "engine/extensions/extension_id.h"
#include "engine/owner/owner_state.h"
#include "engine/owner/reply.h"
#include "engine/tabs/native_values.h"
#include "engine/tabs/tab.h"

namespace nc {

bool VerifiedCompletionValid(const Json& result, const std::string& extensionId) {
  std::string status = S(result, "status");
  if (status != "installed" && status != "cancelled" && status != "error") return false;
  if (S(result, "extensionId") != extensionId) return false;
  return status != "installed" || (result.contains("version") && result["version"].is_string() &&
                                   !result["version"].get<std::string>().empty());
}

void VerifiedCrxDone::OnComplete(CefRefPtr<CefDictionaryValue> result) {
  // exchange() returns the former value, so of two calls, even on different threads, one alone
  // sees false and goes on. An invalid completion uses up that single answer too.
  if (done_.exchange(true)) return;
  Json completion = NativeDictionary(result);
  if (!VerifiedCompletionValid(completion, extensionId_)) {
    return ReplyError(requestId_, "Invalid native installer completion");
  }
  completion["profile"] = profileId_;
  Reply(requestId_, std::move(completion));
}

void ExtensionInstallCrx(Tab& tab, const Json& params, const std::string& id) {
  std::string path = S(params, "path");
  std::string extension = S(params, "extension");
  if (!tab.internal || !IsControlTab(tab) || IsPrivateProfileTab(tab)) {
    return ReplyError(id, "Verified installation requires this profile's native management owner");
  }
  bool pathValid = !path.empty() && path[0] == '/' && path.find('\0') == std::string::npos;
  if (!pathValid || !ExtensionValidID(extension)) {
    return ReplyError(id, "Expected an original absolute CRX path and extension ID");
  }
  // The deadline is set before the installer is called, since the completion may come at any time
  // after that. With the clock at 1000 it becomes 1240.
  GetOwnerState().PendingRequests[Key(id)] = RequestClock() + kVerifiedInstallSeconds;
  CefRefPtr<VerifiedCrxDone> done = new VerifiedCrxDone(id, tab.profile, extension);
  CefRefPtr<CefRequestContext> context = tab.browser->GetHost()->GetRequestContext();
  if (!context || !context->InstallVerifiedExtensionCrx(tab.browser, path, extension, done)) {
    ReplyError(id, "Native verified installer refused the request");
  }
}

}  // namespace nc
