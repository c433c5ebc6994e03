/*
 * Checks the paths an agent names and puts the files into the input element that its script
 * returned. Setting ends in one reply to the request, and the element's remote handle is released
 * afterwards.
 */
#include "engine/scripting/files.h"

#include <sys/stat.h>

#include "engine/cdp/cdp.h"
#include "engine/owner/reply.h"
#include "engine/tabs/tab.h"

namespace nc {

std::optional<std::vector<std::string>> AgentFilePaths(const Json& value) {
  if (!value.is_array() || value.empty() || value.size() > 1024) return std::nullopt;
  std::vector<std::string> paths;
  for (const Json& entry : value) {
    if (!entry.is_string()) return std::nullopt;
    std::string path = entry.get<std::string>();
    struct stat info;
    // stat stops at the first NUL, so without that test "/a\0b" would be checked as "/a" and
    // passed on as something else. One bad entry rejects the whole list.
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos ||
        stat(path.c_str(), &info) != 0) {
      return std::nullopt;
    }
    paths.push_back(std::move(path));
  }
  return paths;
}

void AgentSetFiles(Tab& tab, const std::optional<Json>& result,
                   const std::optional<std::string>& error, const std::vector<std::string>& paths,
                   const std::string& session, const std::string& requestId) {
  std::string objectId =
      result ? result->value("/result/objectId"_json_pointer, std::string()) : "";
  if (error) {
    ReplyError(requestId, *error);
  } else if (result && result->contains("exceptionDetails")) {
    ReplyError(requestId, "JavaScript exception: " + JSON((*result)["exceptionDetails"]));
  } else if (objectId.empty() ||
             result->value("/result/subtype"_json_pointer, std::string()) != "node") {
    Reply(requestId, {{"set", false}});
  } else {
    CDP(
        tab, "DOM.setFileInputFiles", {{"files", paths}, {"objectId", objectId}},
        [requestId](const std::optional<Json>&, const std::optional<std::string>& error) {
          if (error) return ReplyError(requestId, *error);
          Reply(requestId, {{"set", true}});
        },
        session);
  }
  // After the files are set: a session runs its commands in order.
  if (!objectId.empty())
    CDP(tab, "Runtime.releaseObject", {{"objectId", objectId}}, Ignore, session);
}

}  // namespace nc
