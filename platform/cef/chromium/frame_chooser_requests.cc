/*
 * Tracks which document each frame shows per session, and which chooser requests are still open.
 * Frame events update the document map and then end the matching requests through End, which
 * clears their live flag, drops them from the list and returns the ids of those unanswered. Open
 * adds a request under a random id made here from system random bytes. The flags are plain shared
 * state without a lock, so events and answers must not run at the same time.
 */
#include "platform/cef/chromium/frame_chooser_requests.h"

#include <sys/random.h>

#include <cstdio>
#include <random>

#include "platform/cef/chromium/json_fields.h"

namespace cef::chromium {
namespace {

// A random UUID (version 4) in upper case, the form of the engine's own request ids.
std::string NewUUID() {
  uint8_t bytes[16];
  // A failure returns -1, which converts to a huge unsigned value and so differs from 16; a short
  // read differs as well. Either way all 16 bytes are filled again from random_device.
  if (getrandom(bytes, sizeof bytes, 0) != sizeof bytes) {
    std::random_device device;
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(device());
  }
  // Keeps the low four bits and forces the high ones: 0xAB becomes 0x4B, so the third group starts
  // with 4.
  bytes[6] = (bytes[6] & 0x0f) | 0x40;  // version 4
  // Only the top two bits are fixed: 0xFF becomes 0xBF, so the fourth group starts with 8, 9, A or
  // B.
  bytes[8] = (bytes[8] & 0x3f) | 0x80;  // RFC 4122 variant
  // 32 hex digits, 4 hyphens and the closing null.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

FrameChooserRequests::Document DocumentFrom(const nlohmann::json& frame) {
  return {StringAt(frame, "loaderId"), StringAt(frame, "url"), StringAt(frame, "securityOrigin"),
          StringAt(frame, "parentId").empty()};
}

}  // namespace

void FrameChooserRequests::OnFrameNavigated(const std::string& session,
                                            const nlohmann::json& frame) {
  std::string frame_id = StringAt(frame, "id");
  // Without an id there is no key to store under, so the event is ignored and no request ends.
  if (frame_id.empty()) return;
  documents_[{session, frame_id}] = DocumentFrom(frame);
  End([&](const Request& request) { return request.frame_id == frame_id; });
}

void FrameChooserRequests::OnFrameReported(const std::string& session,
                                           const nlohmann::json& frame) {
  std::string frame_id = StringAt(frame, "id");
  if (frame_id.empty()) return;
  documents_.try_emplace({session, frame_id}, DocumentFrom(frame));
}

void FrameChooserRequests::OnFrameSwapped(const std::string& session, const std::string& frame_id) {
  documents_.erase({session, frame_id});
  End([&](const Request& request) {
    return request.session == session && request.frame_id == frame_id;
  });
}

std::vector<std::string> FrameChooserRequests::OnFrameRemoved(const std::string& frame_id) {
  // The second half of the key is the frame id, so the frame's documents go on all sessions at
  // once.
  std::erase_if(documents_, [&](const auto& entry) { return entry.first.second == frame_id; });
  return End([&](const Request& request) { return request.frame_id == frame_id; });
}

std::vector<std::string> FrameChooserRequests::OnAllGone() {
  documents_.clear();
  return End([](const Request&) { return true; });
}

const FrameChooserRequests::Document* FrameChooserRequests::DocumentOf(
    const std::string& session, const std::string& frame_id) const {
  auto found = documents_.find({session, frame_id});
  return found == documents_.end() ? nullptr : &found->second;
}

// Does not check that a document is known for the frame; a caller that needs one has to ask
// DocumentOf.
std::shared_ptr<FrameChooserRequests::Request> FrameChooserRequests::Open(
    const std::string& session, const std::string& frame_id) {
  // Answered requests are dropped here, so the list only holds what may still end.
  std::erase_if(requests_, [](const auto& request) { return request->done || !request->live; });
  auto request = std::make_shared<Request>();
  request->id = NewUUID();
  request->session = session;
  request->frame_id = frame_id;
  requests_.push_back(request);
  return request;
}

template <typename Which>
std::vector<std::string> FrameChooserRequests::End(Which which) {
  std::vector<std::string> ended;
  std::erase_if(requests_, [&](const std::shared_ptr<Request>& request) {
    if (!which(*request)) return false;
    if (request->live && !request->done) ended.push_back(request->id);
    // The holder keeps its own pointer, so this flag is how it learns of the end once the list has
    // dropped the request.
    request->live = false;
    return true;
  });
  return ended;
}

}  // namespace cef::chromium
