// Consent and desktop-media asks of extensions: the layer raises each on the application
// object with a callback that answers it once. An ask that can reach the owner is parked
// under its request id and announced ("extension.consent", "extension.desktopMedia");
// the owner's "extension.consent.reply" or "extension.desktopMedia.reply" answers it.
// Asks that cannot reach the owner (no hello yet, an unknown profile, a repeated request
// id) are refused at once, so nothing waits for an owner that cannot answer.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "engine/base/values.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_browser_process_handler.h"
#include "platform/cef/cef_values.h"

namespace nc {

struct Tab;

struct Consent {
  CefRefPtr<CefExtensionConsentCallback> callback;
  std::string profile;
  std::string extension;
};

struct DesktopMediaAsk {
  CefRefPtr<CefExtensionDesktopMediaCallback> callback;
  std::string profile;
  std::string extension;
};

// The profile an ask belongs to: the tab's, or for an ask without a tab the open
// persistent space profile whose folder is the ask's "profilePath" ("offTheRecord" asks
// have none).
std::optional<std::string> ConsentProfile(const Tab* tab, const Json& ask);

// The application callbacks of the layer.
void OnExtensionConsent(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> details,
                        CefRefPtr<CefExtensionConsentCallback> callback);
void OnExtensionConsentWithdrawn(const std::string& request);
void OnExtensionDesktopMedia(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> details,
                             CefRefPtr<CefExtensionDesktopMediaCallback> callback);
void OnExtensionDesktopMediaWithdrawn(const std::string& request);

// "extension.consent.reply" {"request", "extension", "profile", "accept"} -> {"accepted"}.
void ConsentReply(const Json& params, const std::string& id);
// "extension.desktopMedia.reply" {"request", "extension", "profile", "source" with the
// keys of a display source, "audio"} -> {"chosen"}.
void DesktopMediaReply(const Json& params, const std::string& id);

// The owner connection went, or the engine tears down: every open ask is dropped.
void ClearExtensionAsks();

}  // namespace nc
