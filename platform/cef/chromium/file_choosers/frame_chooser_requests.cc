/*
 * Keeps two tables in step: the latest document for each session and frame pair, and the chooser
 * requests opened in those frames. A navigation, swap or removal first changes the documents, then
 * hands End a condition that picks the requests to finish. Requests are shared with their holders,
 * so one dropped from the list can still be asked whether it is live. Nothing here locks, so calls
 * must not overlap.
 */
#include "platform/cef/chromium/file_choosers/frame_chooser_requests.h"

#include "platform/base/random_uuid.h"
#include "platform/cef/chromium/json_fields.h"

namespace cef::chromium {
namespace {

// A frame that names no parent is taken as the main one.
FrameChooserRequests::Document DocumentFrom(const nlohmann::json& frame) {
  return {StringAt(frame, "loaderId"), StringAt(frame, "url"), StringAt(frame, "securityOrigin"),
          StringAt(frame, "parentId").empty()};
}

}  // namespace

void FrameChooserRequests::OnFrameNavigated(const std::string& session,
                                            const nlohmann::json& frame) {
  std::string frame_id = StringAt(frame, "id");
  if (frame_id.empty()) return;
  documents_[{session, frame_id}] = DocumentFrom(frame);
  // Matches the frame on any session. The ids End returns are dropped on purpose: the holder finds
  // live false when it answers.
  End([&](const Request& request) { return request.frame_id == frame_id; });
}

void FrameChooserRequests::OnFrameReported(const std::string& session,
                                           const nlohmann::json& frame) {
  std::string frame_id = StringAt(frame, "id");
  if (frame_id.empty()) return;
  // An existing entry wins: with L3 stored, a late report of L1 changes nothing, and no request
  // ends.
  documents_.try_emplace({session, frame_id}, DocumentFrom(frame));
}

void FrameChooserRequests::OnFrameSwapped(const std::string& session, const std::string& frame_id) {
  documents_.erase({session, frame_id});
  // The session must match too, or a swap told on the parent's session would end a request opened
  // on the frame's own.
  End([&](const Request& request) {
    return request.session == session && request.frame_id == frame_id;
  });
}

std::vector<std::string> FrameChooserRequests::OnFrameRemoved(const std::string& frame_id) {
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
  // Points into the map: a later navigation overwrites the document in place, and a swap or
  // removal leaves the pointer dangling.
  return found == documents_.end() ? nullptr : &found->second;
}

std::shared_ptr<FrameChooserRequests::Request> FrameChooserRequests::Open(
    const std::string& session, const std::string& frame_id) {
  // Answered requests are dropped here, so the list only holds what may still end.
  std::erase_if(requests_, [](const auto& request) { return request->done || !request->live; });
  auto request = std::make_shared<Request>();
  request->id = base::RandomUUID();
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
    // Must be read before live is cleared below, or no id would be returned.
    if (request->live && !request->done) ended.push_back(request->id);
    request->live = false;
    return true;
  });
  return ended;
}

}  // namespace cef::chromium
