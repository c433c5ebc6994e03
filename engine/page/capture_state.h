// Capture's tables: the downloads, the PDF export streams and the shared-memory
// snapshots handed to the owner.
#pragma once

#include <map>
#include <set>
#include <string>

#include "engine/base/engine_state.h"
#include "engine/base/values.h"
#include "engine/page/downloads.h"
#include "engine/page/pdf_streams.h"

namespace nc {

struct CaptureState : EngineState {
  // Closes the PDF streams, removes the snapshots left and the staged downloads.
  ~CaptureState() override;
  // Chromium's download id to the download; main thread only.
  std::map<std::string, NativeDownload> downloads;
  // Tab key to the browser context of its page, learned when downloads were enabled.
  std::map<std::string, std::string> downloadContexts;
  // The last progress of each download that waits for its destination after finishing.
  std::map<std::string, Json> finishedProgress;
  // Stream id to stream; main thread only.
  std::map<std::string, PDFStream> pdfStreams;
  // The shared-memory objects handed to the owner and not removed yet: the delayed
  // removal never runs in an engine that ends first, so teardown removes what is left.
  std::set<std::string> sharedSnapshotNames;
};

inline CaptureState& GetCaptureState() { return EngineStateOf<CaptureState>(); }

}  // namespace nc
