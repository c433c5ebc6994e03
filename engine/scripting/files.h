// Files handed to a file input that a script evaluation returned ("scripts.evaluate" and
// "script.evaluate" with "files"): the path check and the setting itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// 1 to 1024 absolute paths of files that exist, without NUL bytes; none otherwise.
std::optional<std::vector<std::string>> AgentFilePaths(const Json& value);

// Finishes a "files" evaluation: sets the files on the returned input element and replies
// {"set": true}, {"set": false} when the result is no node, or the error.
void AgentSetFiles(Tab& tab, const std::optional<Json>& result,
                   const std::optional<std::string>& error, const std::vector<std::string>& paths,
                   const std::string& session, const std::string& requestId);

}  // namespace nc
