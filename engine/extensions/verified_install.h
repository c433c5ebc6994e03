// "extension.installCrx": a verified package installed into the profile of a
// "chrome://extensions/" tab that the engine opened ("extension.open"). The layer
// verifies, unpacks and loads the package; VerifiedCrxDone answers the owner once, and
// only with a completion that matches what was asked for.
#pragma once

#include <atomic>
#include <string>

#include "engine/base/values.h"
#include "platform/cef/cef_extension_install.h"

namespace nc {

struct Tab;

// How long the owner's request may wait for the install.
constexpr double kVerifiedInstallSeconds = 240;

class VerifiedCrxDone : public CefExtensionInstallCallback {
 public:
  VerifiedCrxDone(std::string requestId, std::string profileId, std::string extensionId)
      : requestId_(std::move(requestId)),
        profileId_(std::move(profileId)),
        extensionId_(std::move(extensionId)) {}

  // Answers the request with the completion plus "profile", or with "Invalid native
  // installer completion"; a second call does nothing.
  void OnComplete(CefRefPtr<CefDictionaryValue> result) override;

 private:
  const std::string requestId_;
  const std::string profileId_;
  const std::string extensionId_;
  std::atomic<bool> done_{false};
  NUV_CEF_REFCOUNTING(VerifiedCrxDone);
};

// True for a completion the owner may see: a known status, the expected extension id,
// and a version when it installed.
bool VerifiedCompletionValid(const Json& completion, const std::string& extensionId);

void ExtensionInstallCrx(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
