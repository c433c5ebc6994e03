// Session cookies of a persistent profile across restarts of its Chromium.
//
// Chromium keeps session cookies (those without an expiry) on disk only when it also
// restores the last session's tabs. A request context that asks for persistent session
// cookies gets them from the layer instead: at its Chromium's orderly stop the layer
// saves the profile's session cookies to a file in the profile folder (mode 0600), and
// at the next start it sets them again, before any page of the profile loads, and
// removes the file. Off-the-record contexts live in another Chromium and never see
// them.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace cef::chromium {

// The file in a profile folder that holds its saved session cookies.
std::string SessionCookiesPath(const std::string& profile_folder);

// The Storage.setCookies parameters that recreate the session cookies among `cookies`
// (as Storage.getCookies lists them). Host-only cookies stay host-only.
nlohmann::json SessionCookieParams(const nlohmann::json& cookies);

// Writes `params` to `path` (replacing it atomically, mode 0600), or removes the file when
// there is nothing to keep. False with a reason in `error` when it cannot.
bool SaveSessionCookies(const std::string& path, const nlohmann::json& params, std::string* error);

// The saved parameters, and the file removed; nothing when there is no file. A file
// that is not a regular file of this user, or that does not parse, is removed and
// ignored, with a reason in `error`.
std::optional<nlohmann::json> TakeSessionCookies(const std::string& path, std::string* error);

}  // namespace cef::chromium
