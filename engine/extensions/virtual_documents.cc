/*
 * Keeps two tables in the extensions state: frames by frame key and tab numbers by virtual key.
 * Registering makes room if needed, gives the document a number on first use and stores the frame.
 * Unregistering drops the frames but the number only on close, so a document that is registered
 * again keeps its tab id. Groups of entries are found by key prefix, and each prefix ends in ":"
 * so that "p:v1:" does not match "p:v10:0".
 */
#include "engine/extensions/virtual_documents.h"
#include "engine/extensions/extensions_state.h"

#include <vector>

namespace nc {

namespace {

constexpr int32_t kFirstTabNumber = 1000000;  // the first number handed out is one above
int32_t tabNumberSequence = kFirstTabNumber;

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Makes room for one more frame: drops the lowest-numbered frame above 0.
void EvictFrame(const std::string& virtualPrefix) {
  size_t count = 0;
  std::string lowestKey;
  int32_t lowest = 0;
  for (const auto& [key, frame] : GetExtensionsState().virtualFrames) {
    if (!StartsWith(key, virtualPrefix)) continue;
    ++count;
    // The empty key means that no candidate has been found yet; the starting 0 in `lowest` is not
    // a frame number to compare with.
    if (frame.frame >= 1 && (lowestKey.empty() || frame.frame < lowest)) {
      lowest = frame.frame;
      lowestKey = key;
    }
  }
  // At 2048 stored frames one goes before the new one is added, so the count stays at 2048.
  if (count >= kVirtualFrameLimit && !lowestKey.empty())
    GetExtensionsState().virtualFrames.erase(lowestKey);
}

}  // namespace

std::string VirtualKey(const std::string& profile, const std::string& virtualId) {
  return profile + ":" + virtualId;
}

std::string FrameKey(const std::string& profile, const std::string& virtualId, int32_t frame) {
  return VirtualKey(profile, virtualId) + ":" + std::to_string(frame);
}

int32_t RegisterVirtualFrame(const std::string& virtualId, ExtensionVirtual frame) {
  std::string virtualKey = VirtualKey(frame.profile, virtualId);
  std::string frameKey = FrameKey(frame.profile, virtualId, frame.frame);
  // A frame that replaces itself needs no room, so nothing is evicted for it.
  if (!GetExtensionsState().virtualFrames.count(frameKey)) EvictFrame(virtualKey + ":");
  int32_t& number = GetExtensionsState().virtualTabNumbers[virtualKey];
  // operator[] creates a missing entry as 0, which marks a document that has no number yet.
  if (number == 0) number = ++tabNumberSequence;
  frame.tabNumber = number;
  GetExtensionsState().virtualFrames[frameKey] = std::move(frame);
  return number;
}

int32_t UnregisterVirtualDocument(const std::string& profile, const std::string& virtualId,
                                  bool close) {
  std::string virtualKey = VirtualKey(profile, virtualId);
  auto number = GetExtensionsState().virtualTabNumbers.find(virtualKey);
  int32_t tabNumber = number == GetExtensionsState().virtualTabNumbers.end() ? 0 : number->second;
  std::erase_if(GetExtensionsState().virtualFrames,
                [&](const auto& entry) { return StartsWith(entry.first, virtualKey + ":"); });
  if (close) GetExtensionsState().virtualTabNumbers.erase(virtualKey);
  return tabNumber;
}

void ForgetProfileVirtualDocuments(const std::string& profile) {
  // The number table holds no profile, so its entries are matched by key; frames carry theirs in a
  // field.
  std::erase_if(GetExtensionsState().virtualTabNumbers,
                [&](const auto& entry) { return StartsWith(entry.first, profile + ":"); });
  std::erase_if(GetExtensionsState().virtualFrames,
                [&](const auto& entry) { return entry.second.profile == profile; });
}

void ClearVirtualDocuments() {
  GetExtensionsState().virtualFrames.clear();
  GetExtensionsState().virtualTabNumbers.clear();
  tabNumberSequence = kFirstTabNumber;
}

}  // namespace nc
