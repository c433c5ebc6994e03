// Virtual documents: the owner's own documents (pages it renders itself) that extensions
// see as tabs. Each registered frame is kept under "<profile>:<virtual id>:<frame>"; each
// virtual document gets a tab number of its own (1000001 and up, never reused in one
// run) that extensions see as its tab id.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace nc {

struct ExtensionVirtual {
  std::string controlTab;  // the control tab that registered the frame
  std::string profile;
  std::string document;  // the document currently loaded in the frame
  int32_t tabNumber = 0;
  int32_t frame = 0;
  std::string url;     // the frame's URL
  std::string topURL;  // the document's top URL
};

// A virtual document keeps at most this many frames while it has any frame above 0.
constexpr size_t kVirtualFrameLimit = 2048;

std::string VirtualKey(const std::string& profile, const std::string& virtualId);
std::string FrameKey(const std::string& profile, const std::string& virtualId, int32_t frame);

// Registers (or replaces) a frame and returns its document's tab number.
int32_t RegisterVirtualFrame(const std::string& virtualId, ExtensionVirtual frame);

// Removes every frame of a virtual document and returns its tab number (0 when it had
// none); with `close` the number is dropped, so the next registration gets a new one.
int32_t UnregisterVirtualDocument(const std::string& profile, const std::string& virtualId,
                                  bool close);

// Forgets the virtual documents of a closed profile.
void ForgetProfileVirtualDocuments(const std::string& profile);

// Empties the tables and restarts the numbering (teardown and unit tests).
void ClearVirtualDocuments();

}  // namespace nc
