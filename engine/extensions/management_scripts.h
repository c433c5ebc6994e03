// The scripts of the extension management requests. Each one runs in the main world of a
// "chrome://extensions/" tab, where Chromium gives chrome.developerPrivate and
// chrome.management; every value from the owner enters a script as JSON data.
#pragma once

#include <optional>
#include <string>

#include "engine/base/values.h"

namespace nc {

// The most site patterns one "extension.access" may add or remove.
constexpr size_t kMaxSitePatterns = 256;
// How long "extension.checkUpdates" waits for Chromium's update check.
constexpr int kUpdateCheckMilliseconds = 120000;

// Checks the params of management `method` and builds its script; nothing and `error`
// set when a check fails.
std::optional<std::string> ExtensionExpression(const std::string& method, const Json& params,
                                               std::string& error);

// Marks the page's removal record of `extension` done, with `error` (empty: none).
std::string RemovalDoneScript(const std::string& extension, const std::string& error);

}  // namespace nc
