// Scripts in the browser's own pages of a profile (chrome://settings, chrome://site-engagement
// and the like): those pages reach the profile's preferences and scores through interfaces
// that only their own documents are given, so the engine opens one as an internal tab, runs
// the script there and closes the tab again.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "engine/base/values.h"

namespace nc {

// The script's value (by value, promises awaited), or the error that ended the attempt.
using InternalPageDone =
    std::function<void(const Json& value, const std::optional<std::string>& error)>;

// Opens `url` in a new internal tab of `profile`, evaluates `expression` in its main world
// once the page is there and answers, and closes the tab. While the page is still loading
// an evaluation that throws is tried again, for up to 15 seconds; `done` gets the last
// error when no attempt succeeded by then. Runs `done` exactly once.
void RunInInternalPage(const std::string& profile, const std::string& url,
                       const std::string& expression, InternalPageDone done);

}  // namespace nc
