// PDF export streams: a PDF leaves the engine only as a stream that the owner reads in
// base64 chunks of at most 196,608 bytes until end of file, or closes early. A stream is
// fed by Chromium's print of the page (a DevTools IO stream), by a print of a print
// request's source (print_requests.h) into a private file, by the current document's
// own bytes fetched in the page's network context, or by the current document when it
// is a local file. Streams belong to their tab and go with its document.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// One open stream. Every field has a default, so that each kind of stream names only
// the fields it uses.
struct PDFStream {
  std::string tab{};             // the tab that owns the stream
  std::string ioHandle{};        // the DevTools IO stream handle, or empty
  uint64_t delivered = 0;        // base64 characters (IO) or bytes (file) handed out so far
  std::string printSource{};     // the native print source token, or empty
  std::string temporaryDir{};    // the private folder of a native export, removed with it
  std::string filePath{};        // the exported file inside that folder
  int fileDescriptor = -1;       // a file open for reading, or -1
  std::string pendingRequest{};  // an owner request the stream still has to answer
  uint64_t size = 0;             // the file's size in bytes
  std::string url{};             // the document URL of a document's own stream
  int64_t documentGeneration = 0;
};

// The most bytes one read hands out, and the most base64 text a printed stream may be.
constexpr uint64_t kPDFChunkSize = 196608;
constexpr uint64_t kPDFStreamLimit = 94371840;

// Prints the page into a stream. Prints of one page run one after the other: Chromium
// leaves a print command that overlaps another of the same page unanswered.
void PagePrintPDF(Tab& tab, const Json& params, const std::string& id);
// Answers every print of the tab that still waits for its turn with `reason`.
void CancelWaitingPrints(Tab& tab, const std::string& reason);
void PagePDFSource(Tab& tab, const Json& params, const std::string& id);
void PagePDFRead(Tab& tab, const Json& params, const std::string& id);
void PagePDFClose(Tab& tab, const Json& params, const std::string& id);
void PrintSourceRelease(Tab& tab, const Json& params, const std::string& id);
// Closes the tab's streams fed by print source `source` (released or withdrawn).
void CancelNativePrintSource(Tab& tab, const std::string& source);

// Closes one stream: its file and folder go, a waiting request is answered "Native PDF
// export was retired", and with `closeIO` Chromium's IO stream is closed too.
void ClosePDFStream(const std::string& streamId, bool closeIO);
// Closes every stream of the tab.
void ClosePDFStreamsOf(const std::string& tabKey);
// Closes every stream (teardown).
void CloseAllPDFStreams();

// The paper size in inches that a "page.printPDF" value gives: finite and from 1 to 50,
// else the default.
double PaperInches(const Json& params, const char* key, double fallback);

}  // namespace nc
