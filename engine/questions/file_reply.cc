#include "engine/questions/file_reply.h"

#include <sys/stat.h>

#include <optional>
#include <utility>
#include <vector>

#include "engine/owner/reply.h"
#include "engine/questions/file_choosers.h"
#include "engine/questions/questions_state.h"
#include "engine/tabs/tab.h"
#include "platform/cef/cef_command_line.h"

namespace nc {
namespace {

// The chosen paths, or the error that refuses them. Paths are handed to the page as
// they are, so only absolute ones without NUL can name what the owner's panel chose.
std::optional<std::string> CheckPaths(const Json& params, bool multiple,
                                      std::vector<CefString>& paths) {
  auto given = params.find("paths");
  if (given == params.end()) return std::nullopt;
  if (!given->is_array()) return "paths must be an array";
  if (!multiple && given->size() > 1) return "Too many selected paths";
  for (const Json& entry : *given) {
    if (!entry.is_string() || entry.get<std::string>().empty() ||
        entry.get<std::string>()[0] != '/') {
      return "Selected paths must be absolute";
    }
    const std::string& path = entry.get_ref<const std::string&>();
    if (path.find('\0') != std::string::npos) return "Selected path contains NUL";
    // The page would get a file it cannot read while the owner was told all went well.
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return "Selected path does not exist";
    paths.push_back(path);
  }
  return std::nullopt;
}

}  // namespace

void FileReply(Tab& tab, const Json& params, const std::string& id) {
  auto open = GetQuestionsState().filePicks.find(tab.key);
  auto request = params.find("request");
  if (open == GetQuestionsState().filePicks.end() || request == params.end() ||
      !request->is_string() || request->get<std::string>() != open->second.request) {
    ReplyError(id, "No matching file chooser");
    return;
  }
  // A frame chooser's document went away: nothing the owner chose may reach the frame.
  if (!open->second.params.is_null() && !open->second.callback->IsNativeRequestValid()) {
    CancelFilePick(tab.key);
    ReplyError(id, "The native upload document retired");
    return;
  }
  std::vector<CefString> paths;
  if (std::optional<std::string> error = CheckPaths(params, open->second.multiple, paths)) {
    ReplyError(id, *error);  // the chooser stays open for a corrected answer
    return;
  }
  CefRefPtr<CefFileDialogCallback> callback = std::move(open->second.callback);
  GetQuestionsState().filePicks.erase(open);
  Reply(id, Json::object());
  if (paths.empty()) {
    callback->Cancel();
  } else {
    callback->Continue(paths);
  }
}

void FileNativeSource(Tab& tab, const Json& params, const std::string& id) {
  if (!CefCommandLine::GetGlobalCommandLine()->HasSwitch("use-mock-keychain")) {
    ReplyError(id, "Native file diagnostics are test-only");
    return;
  }
  auto open = GetQuestionsState().filePicks.find(tab.key);
  auto request = params.find("request");
  if (open == GetQuestionsState().filePicks.end() || open->second.params.is_null() ||
      request == params.end() || !request->is_string() ||
      request->get<std::string>() != open->second.request ||
      !open->second.callback->IsNativeRequestValid()) {
    ReplyError(id, "No matching live native chooser");
    return;
  }
  Reply(id, {{"native", open->second.params},
             {"authenticated", NativeFileSource(tab, open->second)},
             {"productionSourceV1", true}});
}

}  // namespace nc
