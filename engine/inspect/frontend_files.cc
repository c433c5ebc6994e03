/*
 * Carries out the front end's saves and appends and its inspect-element request. A binding call is
 * first tied to the front end's own document; a URL with a path in savedFiles then goes straight
 * to DevToolsWriteFile, and any other save goes through a dialog that calls it later. The write
 * runs on the relay's file queue, and its outcome returns to the main queue, which updates
 * savedFiles and tells the front end by an evaluated script. Steps that resume later check
 * relay->closing, since the relay may be torn down in between.
 */
#include "engine/inspect/frontend_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/cdp/cdp.h"
#include "engine/cdp/session_listener.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/base/atomic_file.h"
#include "platform/base/base64.h"
#include "platform/base/json_depth.h"

namespace nc {
namespace {

std::string LastComponent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ErrorText(int error) { return std::strerror(error); }

// A write may take only part of the data: of 10 bytes it may take 4, and the next round then
// starts at offset 4 with 6 left. A call interrupted by a signal is repeated, and empty data
// succeeds without a write.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t written = write(fd, data.data() + done, data.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

// O_NOFOLLOW makes the open fail when the last component is a link, and without O_CREAT a missing
// file is an error, so an append can only extend a file that exists.
std::optional<std::string> Append(const std::string& path, const std::string& data) {
  // Without waiting: a FIFO without a reader would otherwise hold the files queue.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  // ENXIO is what a non-blocking, write-only open gives for a FIFO without a reader. A FIFO that
  // has one opens and is caught by the fstat check.
  if (fd < 0) return errno == ENXIO ? "Not a regular file" : ErrorText(errno);
  struct stat info;
  std::optional<std::string> error;
  // The check is on the open descriptor, not the path, so it holds for the very file written below
  // even if the name is changed meanwhile.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = "Not a regular file";
  } else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || !WriteAll(fd, data)) {
    error = ErrorText(errno);
  }
  // close can report a write error that came late; an earlier error is kept, as it is the cause.
  if (close(fd) != 0 && !error) error = ErrorText(errno);
  return error;
}

std::optional<std::string> Replace(const std::string& path, const std::string& data) {
  struct stat info;
  // lstat describes a link itself instead of its target, so links are refused here. A name that
  // does not exist yet passes, which is the usual case for a first save.
  if (lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return "Not a regular file";
  // A saved file is readable as any other file the user saves. The replacement never
  // follows a link planted at `path` after the check above: it replaces the name itself.
  base::FileReplacement replaced = base::ReplaceFile(path, data, 0644);
  // Only the folder's sync failed: the file is in place, as a plain rename leaves it.
  if (replaced || replaced.failed == base::FileReplacement::Step::kSyncFolder) return std::nullopt;
  return ErrorText(replaced.error);
}

// The payload of a binding call from the front end's own main-frame document.
std::optional<Json> FrontEndPayload(Tab& frontEnd, const Json& params) {
  if (!params.contains("executionContextId") || !params["executionContextId"].is_number())
    return std::nullopt;
  if (!ContextIsMainFrameMainWorld(frontEnd, params["executionContextId"].get<int>()))
    return std::nullopt;
  std::string url = frontEnd.browser ? frontEnd.browser->GetMainFrame()->GetURL().ToString() : "";
  // rfind from position 0 is a prefix test. The closing slash matters: without it, a host that
  // merely begins with "devtools" would pass too.
  if (url.rfind("devtools://devtools/", 0) != 0) return std::nullopt;
  Json payload = base::ParseOutsideJSON(S(params, "payload"), "front-end binding");
  if (!payload.is_object() || !payload.contains("url") || !payload["url"].is_string() ||
      !payload.contains("content") || !payload["content"].is_string()) {
    return std::nullopt;
  }
  return payload;
}

// The save dialog of one front-end save; it keeps the relay until it is dismissed.
class DevToolsSaveDialog : public CefRunFileDialogCallback {
 public:
  DevToolsSaveDialog(RelayPointer relay, std::string url, std::string content, bool isBase64)
      : relay_(std::move(relay)),
        url_(std::move(url)),
        content_(std::move(content)),
        isBase64_(isBase64) {}

  void OnFileDialogDismissed(const std::vector<CefString>& paths) override {
    if (relay_->closing) return;
    // No path means that the dialog was cancelled; the front end is told so without a console
    // error.
    if (paths.empty()) {
      DevToolsFileResult(relay_, "canceledSaveURL", Json::array({url_}), std::nullopt);
      return;
    }
    DevToolsWriteFile(relay_, url_, content_, isBase64_, paths.front(), false);
  }

 private:
  const RelayPointer relay_;
  const std::string url_;
  const std::string content_;
  const bool isBase64_;
  NUV_CEF_REFCOUNTING(DevToolsSaveDialog);
};

}  // namespace

std::string ProposedFileName(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  size_t scheme = path.find("://");
  if (scheme != std::string::npos) {
    size_t slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? "" : path.substr(slash);
  }
  // Percent escapes are not decoded, so "..%2Fa" stays one name without a slash.
  std::string name = LastComponent(path);
  for (char& c : name) {
    if (c == ':' || c == '\0' || c == '\\') c = '_';
  }
  if (name.empty() || name == "." || name == "..") return "download";
  // A file name holds at most 255 bytes; cut at a character boundary.
  if (name.size() > 255) {
    // name[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte (10xxxxxx),
    // the cut moves back to the start of that character: with 254 letters and a two-byte
    // character, it goes from 255 to 254.
    size_t cut = 255;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return name;
}

std::optional<std::string> WriteFrontEndFile(const std::string& path, const std::string& data,
                                             bool append) {
  // The system calls below take a C string, which ends at the first NUL, so a path with one inside
  // would name another file than the string says.
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return "Invalid path";
  return append ? Append(path, data) : Replace(path, data);
}

void DevToolsFileBinding(Tab& frontEnd, const Json& params) {
  RelayPointer relay = RelayOfFrontEnd(frontEnd.key);
  if (!relay || relay->closing) return;
  std::optional<Json> payload = FrontEndPayload(frontEnd, params);
  if (!payload) return;
  std::string method = S(*payload, "method");
  std::string url = S(*payload, "url");
  std::string content = S(*payload, "content");
  auto saved = relay->savedFiles.find(url);
  if (method == "append") {
    // An append for a URL that has no saved path is dropped without an answer: there is no file to
    // extend.
    if (saved != relay->savedFiles.end())
      DevToolsWriteFile(relay, url, content, false, saved->second, true);
  } else if (method == "save") {
    // The first save of a URL asks for a path; later ones reuse it without a dialog, unless
    // forceSaveAs asks for a new choice.
    if (saved != relay->savedFiles.end() && !B(*payload, "forceSaveAs")) {
      DevToolsWriteFile(relay, url, content, B(*payload, "isBase64"), saved->second, false);
    } else if (frontEnd.browser) {
      frontEnd.browser->GetHost()->RunFileDialog(
          FILE_DIALOG_SAVE, "", ProposedFileName(url), {},
          new DevToolsSaveDialog(relay, url, content, B(*payload, "isBase64")));
    }
  }
}

void DevToolsWriteFile(const RelayPointer& relay, const std::string& url,
                       const std::string& content, bool isBase64, const std::string& path,
                       bool append) {
  // The tasks hold the relay weakly. It owns the queue, so a strong pointer in a waiting task
  // would keep both alive after the relay is torn down.
  std::weak_ptr<DevToolsRelay> weak = relay;
  relay->fileQueue->Post([weak, url, content, isBase64, path, append] {
    // Base64 that cannot be decoded leaves `data` without a value, and then the file is not
    // touched.
    std::optional<std::string> data = isBase64 ? base::Base64Decode(content) : content;
    std::optional<std::string> error = data ? WriteFrontEndFile(path, *data, append)
                                            : "The file could not be written "
                                              "because its content is not valid";
    dispatch::MainQueue::Post([weak, url, path, append, error] {
      RelayPointer relay = weak.lock();
      if (!relay || relay->closing) return;
      if (!error) {
        if (!append) relay->savedFiles[url] = path;
        DevToolsFileResult(relay, append ? "appendedToURL" : "savedURL",
                           append ? Json::array({url}) : Json::array({url, path}), std::nullopt);
        return;
      }
      // Forgetting the path makes the next save of this URL ask again, and appends are dropped
      // until one succeeds.
      relay->savedFiles.erase(url);
      DevToolsFileResult(relay, "canceledSaveURL", Json::array({url}),
                         "DevTools could not write " + LastComponent(path) + ": " + *error);
    });
  });
}

void DevToolsFileResult(const RelayPointer& relay, const std::string& method, const Json& args,
                        const std::optional<std::string>& consoleError) {
  if (relay->closing) return;
  Tab* frontEnd = FindLiveTab(relay->frontEnd);
  if (!frontEnd) return;
  // JSON() turns the name and arguments into script literals, so quotes in a URL or path cannot
  // end the expression early: a save gives InspectorFrontendAPI?.["savedURL"](...["url","/path"]).
  // The "?." skips the call while the API object does not exist.
  std::string expression =
      "globalThis.InspectorFrontendAPI?.[" + JSON(method) + "](..." + JSON(args) + ")";
  if (consoleError) expression += ";console.error(" + JSON(*consoleError) + ")";
  CDP(*frontEnd, "Runtime.evaluate", {{"expression", expression}}, Ignore);
}

void DevToolsInspect(const RelayPointer& relay) {
  // With no page session yet, the request stays pending, so this can be called again once the
  // session is known. The flag is cleared only when the query is about to be sent, which keeps it
  // to one query.
  if (!relay->inspectPending || relay->closing || relay->pageSession.empty()) return;
  Tab* inspected = FindTab(relay->inspected);
  if (!inspected) return;
  relay->inspectPending = false;
  std::string session = relay->pageSession;
  CDP(
      *inspected, "DOM.getNodeForLocation",
      {{"x", relay->x}, {"y", relay->y}, {"includeUserAgentShadowDOM", true}},
      [relay, session](const std::optional<Json>& result, const std::optional<std::string>& error) {
        if (error || !result || !result->contains("backendNodeId")) return;
        // The page session may have been replaced while the query ran; the node found belongs to
        // the old one and is not shown.
        if (relay->closing || relay->pageSession != session) return;
        Json message = {{"method", "Overlay.inspectNodeRequested"},
                        {"params", {{"backendNodeId", (*result)["backendNodeId"]}}}};
        // A message on the relay session itself carries no sessionId; a page session other than
        // that one has to be named.
        if (session != relay->relaySession) message["sessionId"] = session;
        DevToolsSend(relay, message);
      },
      session);
}

}  // namespace nc
