// The front end's files and its inspect-element request. The front end saves and
// appends through the "nuvDevToolsFile" binding; the writes run one at a time on the
// relay's file queue, saves atomically, never through a link; their outcome goes back to
// the front end through InspectorFrontendAPI. An inspect point shows the element there.
#pragma once

#include <optional>
#include <string>

#include "engine/base/values.h"
#include "engine/inspect/relay.h"

namespace nc {

struct Tab;

constexpr const char* kDevToolsFileBinding = "nuvDevToolsFile";

// Handles one call of the file binding on a front-end tab (its params). Calls from
// another context or with a malformed payload are ignored.
void DevToolsFileBinding(Tab& frontEnd, const Json& params);

// Writes `content` for `url` at `path` on the relay's file queue and reports the outcome.
void DevToolsWriteFile(const RelayPointer& relay, const std::string& url,
                       const std::string& content, bool isBase64, const std::string& path,
                       bool append);

// Calls InspectorFrontendAPI[method](...args) in the front end, then console.error with
// `consoleError` when one is given.
void DevToolsFileResult(const RelayPointer& relay, const std::string& method, const Json& args,
                        const std::optional<std::string>& consoleError);

// Shows the element at the relay's inspect point in the front end, once.
void DevToolsInspect(const RelayPointer& relay);

// The file name a save dialog proposes for `url`: its last path component with ":",
// backslash and NUL made "_", at most 255 bytes; "download" when that is empty, "." or "..".
std::string ProposedFileName(const std::string& url);

// Replaces `path` with `data` atomically (a temporary file beside it, then a rename), or
// appends to the existing regular file at `path`. A path that is a link, or anything but
// a regular file, is refused. Returns the error text, or none on success.
std::optional<std::string> WriteFrontEndFile(const std::string& path, const std::string& data,
                                             bool append);

}  // namespace nc
