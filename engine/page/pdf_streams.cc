#include "engine/page/pdf_streams.h"
#include "engine/scripting/tab_script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "engine/cdp/cdp.h"
#include "engine/owner/reply.h"
#include "engine/page/capture_state.h"
#include "engine/page/encoding.h"
#include "engine/page/print_requests.h"
#include "engine/page/tab_capture.h"
#include "engine/page/url_parts.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/base/base64.h"
#include "platform/base/folders.h"

namespace nc {

namespace {

constexpr double kMarginInches = 0.39370078740157477;  // 1 cm

std::string MainFrameURL(Tab& tab) {
  if (!tab.browser) return "";
  CefRefPtr<CefFrame> frame = tab.browser->GetMainFrame();
  return frame ? frame->GetURL().ToString() : "";
}

// The tab still shows the document the stream was opened on.
bool PDFSourceCurrent(Tab& tab, int64_t generation, const std::string& url) {
  return !tab.lifecycle.closing && tab.browser && tab.load.documentGeneration == generation &&
         MainFrameURL(tab) == url;
}

// The stream of `params."stream"` when it belongs to `tab`, or null.
PDFStream* OwnStream(Tab& tab, const Json& params, std::string& streamId) {
  streamId = S(params, "stream");
  auto found = GetCaptureState().pdfStreams.find(streamId);
  if (found == GetCaptureState().pdfStreams.end() || found->second.tab != tab.key) return nullptr;
  return &found->second;
}

void FailAndClose(const std::string& streamId, const std::string& id, const std::string& error) {
  ClosePDFStream(streamId, true);
  ReplyError(id, error);
}

std::string ErrnoText(const char* fallback) {
  return errno ? std::string(std::strerror(errno)) : std::string(fallback);
}

// Opens a local document for reading: only a regular file, and only one that the
// document's own URL names on this machine.
int OpenLocalDocument(const std::string& url, uint64_t& size, std::string& error) {
  std::optional<UrlParts> parts = ParseUrl(url);
  if (!parts || (!parts->host.empty() && parts->host != "localhost") || parts->path.empty() ||
      parts->path.find('\0') != std::string::npos) {
    error = "PDF file is unavailable";
    return -1;
  }
  errno = 0;
  int fd = open(parts->path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    // A folder, a device or a pipe is no document that can be streamed.
    error =
        fd >= 0 && errno == 0 ? "PDF file is unavailable" : ErrnoText("PDF file is unavailable");
    if (fd >= 0) close(fd);
    return -1;
  }
  size = static_cast<uint64_t>(info.st_size);
  return fd;
}

void ReadFileChunk(const std::string& streamId, PDFStream& stream, const std::string& id) {
  std::string bytes(kPDFChunkSize, '\0');
  ssize_t count;
  do {
    count = read(stream.fileDescriptor, bytes.data(), bytes.size());
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    std::string error = ErrnoText("Native PDF read failed");
    FailAndClose(streamId, id, error);
    return;
  }
  stream.delivered += static_cast<uint64_t>(count);
  if (count == 0 && stream.delivered < stream.size) {
    FailAndClose(streamId, id, "Native PDF stream ended early");
    return;
  }
  bytes.resize(count);
  bool eof = stream.delivered >= stream.size;
  Reply(id, {{"data", base::Base64Encode(bytes)}, {"base64Encoded", true}, {"eof", eof}});
  if (eof) ClosePDFStream(streamId, true);
}

void ReadIOChunk(Tab& tab, const std::string& streamId, PDFStream& stream, const std::string& id) {
  CDP(tab, "IO.read", {{"handle", stream.ioHandle}, {"size", kPDFChunkSize}},
      [streamId, id](const std::optional<Json>& result, const std::optional<std::string>& error) {
        auto found = GetCaptureState().pdfStreams.find(streamId);
        if (found == GetCaptureState().pdfStreams.end()) {
          ReplyError(id, "PDF stream closed");
          return;
        }
        PDFStream& stream = found->second;
        if (!stream.url.empty()) {
          Tab* owner = FindTab(stream.tab);
          if (!owner || !PDFSourceCurrent(*owner, stream.documentGeneration, stream.url)) {
            FailAndClose(streamId, id, "PDF document changed during its read");
            return;
          }
        }
        if (!error && result) stream.delivered += S(*result, "data").size();
        if (error || !result || stream.delivered > kPDFStreamLimit) {
          FailAndClose(streamId, id, error.value_or("Printed PDF exceeds the stream limit"));
          return;
        }
        bool eof = B(*result, "eof");
        // Chromium hands a text document out as text: the owner always gets base64.
        std::string data = S(*result, "data");
        if (!B(*result, "base64Encoded")) data = base::Base64Encode(data);
        Reply(id, {{"data", data}, {"base64Encoded", true}, {"eof", eof}});
        if (eof) ClosePDFStream(streamId, true);
      });
}

void OpenNetworkSource(Tab& tab, const std::string& streamId, const std::string& url,
                       const std::string& id) {
  if (ScriptOf(tab).mainFrameId.empty()) {
    ReplyError(id, "PDF document has no current network frame");
    return;
  }
  PDFStream& stream = GetCaptureState().pdfStreams[streamId];
  stream = PDFStream{.tab = tab.key,
                     .pendingRequest = id,
                     .url = url,
                     .documentGeneration = tab.load.documentGeneration};
  std::string key = tab.key;
  int64_t generation = tab.load.documentGeneration;
  CDP(tab, "Network.loadNetworkResource",
      {{"frameId", ScriptOf(tab).mainFrameId},
       {"url", url},
       {"options", {{"disableCache", false}, {"includeCredentials", true}}}},
      [streamId, key, generation, url, id](const std::optional<Json>& result,
                                           const std::optional<std::string>& error) {
        Json resource = result ? result->value("resource", Json::object()) : Json::object();
        std::string handle = S(resource, "stream");
        Tab* owner = FindTab(key);
        auto found = GetCaptureState().pdfStreams.find(streamId);
        if (found == GetCaptureState().pdfStreams.end()) {
          // Answered when the stream closed; only Chromium's stream is left to close.
          if (owner && !handle.empty()) CDP(*owner, "IO.close", {{"handle", handle}}, Ignore);
          return;
        }
        found->second.pendingRequest.clear();
        bool current = owner && PDFSourceCurrent(*owner, generation, url);
        if (!error && current && B(resource, "success") && !handle.empty()) {
          found->second.ioHandle = handle;
          Reply(id, {{"stream", streamId}, {"url", url}});
          return;
        }
        if (owner && !handle.empty()) CDP(*owner, "IO.close", {{"handle", handle}}, Ignore);
        ClosePDFStream(streamId, false);
        ReplyError(id, error.value_or("PDF source changed or its network response is unavailable"));
      });
}

// Opens a stream for a print of the page's print source `params."printSource"`; the
// print itself waits for its turn with the page's other prints. Returns the stream id,
// or "" when the request was answered already.
std::string OpenNativeSourceStream(Tab& tab, const Json& params, const std::string& id) {
  std::string source = S(params, "printSource");
  if (source.empty()) {
    ReplyError(id, "Native print source is required");
    return "";
  }
  std::string streamId = NewUuid();
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("nuv-native-pdf-" + streamId);
  errno = 0;
  if (base::MakePrivateFolder(folder.string()) != base::PrivateFolder::kPrivate) {
    ReplyError(id, ErrnoText("Native PDF temporary directory unavailable"));
    return "";
  }
  GetCaptureState().pdfStreams[streamId] = PDFStream{.tab = tab.key,
                                                     .printSource = source,
                                                     .temporaryDir = folder.string(),
                                                     .filePath = (folder / "original.pdf").string(),
                                                     .pendingRequest = id};
  // A source this tab's page never offered, or one already released, cannot be printed:
  // the stream is retired, which answers the request.
  if (!PrintSourceLive(tab, source)) {
    ClosePDFStream(streamId, true);
    return "";
  }
  return streamId;
}

// Writes the printed PDF into the stream's private file and opens it for reading.
// Returns "" on success, else why it failed.
std::string KeepNativePDF(PDFStream& stream, const std::string& pdf) {
  errno = 0;
  int fd =
      open(stream.filePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return ErrnoText("Native PDF cannot be read");
  size_t written = 0;
  while (written < pdf.size()) {
    ssize_t count = write(fd, pdf.data() + written, pdf.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      std::string error = ErrnoText("Native PDF cannot be read");
      close(fd);
      return error;
    }
    written += static_cast<size_t>(count);
  }
  close(fd);
  errno = 0;
  stream.fileDescriptor = open(stream.filePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (stream.fileDescriptor < 0) return ErrnoText("Native PDF cannot be read");
  stream.size = pdf.size();
  return "";
}

// The print of a print source ended with `result` or `error`: the stream's request gets
// the stream, or the failure.
void NativePDFDone(const std::string& streamId, const std::optional<Json>& result,
                   const std::optional<std::string>& error) {
  auto found = GetCaptureState().pdfStreams.find(streamId);
  if (found == GetCaptureState().pdfStreams.end()) return;
  PDFStream& stream = found->second;
  std::string id = std::move(stream.pendingRequest);
  stream.pendingRequest.clear();
  Tab* owner = FindTab(stream.tab);
  std::string data = result ? S(*result, "data") : "";
  std::optional<std::string> pdf;
  if (!error && owner && !owner->lifecycle.closing && !data.empty() &&
      data.size() <= kPDFStreamLimit)
    pdf = base::Base64Decode(data);
  if (!pdf || pdf->empty()) {
    FailAndClose(streamId, id, "Native source PDF export failed or was retired");
    return;
  }
  std::string failure = KeepNativePDF(stream, *pdf);
  if (!failure.empty()) {
    FailAndClose(streamId, id, failure);
    return;
  }
  Reply(id, {{"stream", streamId}});
}

}  // namespace

double PaperInches(const Json& params, const char* key, double fallback) {
  auto found = params.find(key);
  if (found == params.end() || !found->is_number()) return fallback;
  double value = found->get<double>();
  return std::isfinite(value) && value >= 1 && value <= 50 ? value : fallback;
}

namespace {

void PrintNextWaiting(Tab& tab);

// Sends one print of the page for request `id`; the tab's next waiting print follows
// once it is answered. A print of a print source carries its stream's id as "stream".
void StartPrint(Tab& tab, const Json& params, const std::string& id) {
  std::string nativeStream = S(params, "stream");
  if (!nativeStream.empty() && !GetCaptureState().pdfStreams.count(nativeStream)) return;
  // Chromium cannot print a page without a renderer (it ends itself trying): a crashed or
  // discarded page is printed once it has loaded again.
  if (tab.renderer.rendererGone || tab.lifecycle.discarded) {
    if (!nativeStream.empty()) {
      GetCaptureState().pdfStreams[nativeStream].pendingRequest.clear();
      ClosePDFStream(nativeStream, true);
    }
    ReplyError(id, "The page's renderer is gone");
    return;
  }
  Json print = {{"printBackground", true},
                {"paperWidth", PaperInches(params, "paperWidth", 8.5)},
                {"paperHeight", PaperInches(params, "paperHeight", 11)},
                {"marginTop", kMarginInches},
                {"marginBottom", kMarginInches},
                {"marginLeft", kMarginInches},
                {"marginRight", kMarginInches}};
  // A page print comes as a DevTools stream, a source's print whole, for its own file.
  if (nativeStream.empty()) {
    print["transferMode"] = "ReturnAsStream";
    print["scale"] = 1;
    print["preferCSSPageSize"] = false;
  }
  std::string key = tab.key;
  CaptureOf(tab).printing = true;
  NotePagePrinting(tab, true);
  CDP(tab, "Page.printToPDF", print,
      [key, id, nativeStream](const std::optional<Json>& result,
                              const std::optional<std::string>& error) {
        Tab* owner = FindTab(key);
        if (owner) {
          CaptureOf(*owner).printing = false;
          NotePagePrinting(*owner, false);
        }
        if (!nativeStream.empty()) {
          NativePDFDone(nativeStream, result, error);
          if (owner) PrintNextWaiting(*owner);
          return;
        }
        std::string handle = result ? S(*result, "stream") : "";
        if (error || handle.empty() || !owner) {
          if (owner && !handle.empty()) CDP(*owner, "IO.close", {{"handle", handle}}, Ignore);
          ReplyError(id, error.value_or("PDF stream missing"));
        } else {
          std::string streamId = NewUuid();
          GetCaptureState().pdfStreams[streamId] = PDFStream{.tab = key, .ioHandle = handle};
          Reply(id, {{"stream", streamId}});
        }
        if (owner) PrintNextWaiting(*owner);
      });
}

void PrintNextWaiting(Tab& tab) {
  TabCapture& capture = CaptureOf(tab);
  while (!capture.printing && !capture.waitingPrints.empty()) {
    auto [id, params] = std::move(capture.waitingPrints.front());
    capture.waitingPrints.pop_front();
    // One whose deadline passed while it waited was already answered.
    if (RequestDue(id) != 0) {
      StartPrint(tab, params, id);
    } else if (!S(params, "stream").empty()) {
      ClosePDFStream(S(params, "stream"), true);
    }
  }
}

}  // namespace

void PagePrintPDF(Tab& tab, const Json& params, const std::string& id) {
  Json print = params;
  if (params.contains("printSource")) {
    std::string streamId = OpenNativeSourceStream(tab, params, id);
    if (streamId.empty()) return;
    print = {{"stream", streamId},
             {"paperWidth", params.value("paperWidth", Json())},
             {"paperHeight", params.value("paperHeight", Json())}};
  } else {
    print.erase("stream");
  }
  TabCapture& capture = CaptureOf(tab);
  if (capture.printing) {
    capture.waitingPrints.emplace_back(id, print);
    return;
  }
  StartPrint(tab, print, id);
}

void CancelWaitingPrints(Tab& tab, const std::string& reason) {
  TabCapture& capture = CaptureOf(tab);
  std::deque<std::pair<std::string, Json>> waiting = std::move(capture.waitingPrints);
  capture.waitingPrints.clear();
  for (const auto& [id, params] : waiting) ReplyError(id, reason);
}

void PagePDFSource(Tab& tab, const Json& params, const std::string& id) {
  std::string streamId = S(params, "stream");
  if (!IsUuid(streamId) || GetCaptureState().pdfStreams.count(streamId)) {
    ReplyError(id, "PDF source requires a fresh stream identity");
    return;
  }
  CefRefPtr<CefFrame> frame = tab.browser ? tab.browser->GetMainFrame() : nullptr;
  if (!frame || tab.lifecycle.closing) {
    ReplyError(id, "PDF document is no longer available");
    return;
  }
  std::string url = frame->GetURL().ToString();
  std::optional<UrlParts> parts = ParseUrl(url);
  std::string scheme = parts ? parts->scheme : "";
  if (scheme == "file") {
    uint64_t size = 0;
    std::string error;
    int fd = OpenLocalDocument(url, size, error);
    if (fd < 0) {
      ReplyError(id, error);
      return;
    }
    GetCaptureState().pdfStreams[streamId] =
        PDFStream{.tab = tab.key,
                  .fileDescriptor = fd,
                  .size = size,
                  .url = url,
                  .documentGeneration = tab.load.documentGeneration};
    Reply(id, {{"stream", streamId}, {"url", url}});
  } else if ((scheme == "http" || scheme == "https") && !parts->credentials) {
    OpenNetworkSource(tab, streamId, url, id);
  } else {
    ReplyError(id, "The PDF source must be the current HTTP(S) document or local file");
  }
}

void PagePDFRead(Tab& tab, const Json& params, const std::string& id) {
  std::string streamId;
  PDFStream* stream = OwnStream(tab, params, streamId);
  if (!stream) {
    ReplyError(id, "Unknown PDF stream");
    return;
  }
  if (!stream->url.empty()) {
    if (!PDFSourceCurrent(tab, stream->documentGeneration, stream->url)) {
      FailAndClose(streamId, id, "PDF document changed during its read");
      return;
    }
    if (!stream->pendingRequest.empty()) {
      ReplyError(id, "PDF source is still opening");
      return;
    }
  }
  if (!stream->temporaryDir.empty() &&
      (stream->fileDescriptor < 0 || !stream->pendingRequest.empty())) {
    ReplyError(id, "Native PDF export has not completed");
    return;
  }
  if (stream->fileDescriptor >= 0) {
    ReadFileChunk(streamId, *stream, id);
  } else {
    ReadIOChunk(tab, streamId, *stream, id);
  }
}

void PagePDFClose(Tab& tab, const Json& params, const std::string& id) {
  std::string streamId;
  if (!OwnStream(tab, params, streamId)) {
    ReplyError(id, "Unknown PDF stream");
    return;
  }
  ClosePDFStream(streamId, true);
  Reply(id, Json::object());
}

void PrintSourceRelease(Tab& tab, const Json& params, const std::string& id) {
  std::string source = S(params, "source");
  bool released = false;
  if (!source.empty()) {
    released = ReleasePrintSource(tab, source);
    CancelNativePrintSource(tab, source);
  }
  if (!released) {
    ReplyError(id, "Native print source is stale or foreign");
    return;
  }
  Reply(id, Json::object());
}

void CancelNativePrintSource(Tab& tab, const std::string& source) {
  std::vector<std::string> fed;
  for (const auto& [streamId, stream] : GetCaptureState().pdfStreams) {
    if (stream.tab == tab.key && stream.printSource == source) fed.push_back(streamId);
  }
  for (const std::string& streamId : fed) ClosePDFStream(streamId, true);
}

void ClosePDFStream(const std::string& streamId, bool closeIO) {
  auto found = GetCaptureState().pdfStreams.find(streamId);
  if (found == GetCaptureState().pdfStreams.end()) return;
  PDFStream stream = std::move(found->second);
  GetCaptureState().pdfStreams.erase(found);
  if (stream.fileDescriptor >= 0) close(stream.fileDescriptor);
  if (!stream.temporaryDir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(stream.temporaryDir, ignored);
  }
  if (!stream.pendingRequest.empty())
    ReplyError(stream.pendingRequest, "Native PDF export was retired");
  Tab* owner = FindTab(stream.tab);
  if (closeIO && !stream.ioHandle.empty() && owner && !owner->lifecycle.closing) {
    CDP(*owner, "IO.close", {{"handle", stream.ioHandle}}, Ignore);
  }
}

void ClosePDFStreamsOf(const std::string& tabKey) {
  std::vector<std::string> owned;
  for (const auto& [streamId, stream] : GetCaptureState().pdfStreams) {
    if (stream.tab == tabKey) owned.push_back(streamId);
  }
  for (const std::string& streamId : owned) ClosePDFStream(streamId, true);
}

void CloseAllPDFStreams() {
  while (!GetCaptureState().pdfStreams.empty())
    ClosePDFStream(GetCaptureState().pdfStreams.begin()->first, false);
}

}  // namespace nc
