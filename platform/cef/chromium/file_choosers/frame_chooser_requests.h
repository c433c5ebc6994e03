// FrameChooserRequests: the documents a page's frames show, as the layer's sessions report
// them, and the file choosers those documents opened.
//
// A chooser's request is live while the document that opened it is still its frame's
// document: a new document in the frame (Page.frameNavigated) ends it, and so does the
// frame's removal, the renderer's end or the page's. A request is done once its callback
// answered; a done request is forgotten and never reported as gone.
//
// Documents are known per session: an out-of-process frame reports its documents on its
// own session, and its frame id also appears on the parent's session until the swap.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace cef::chromium {

class FrameChooserRequests {
 public:
  // One document as Page.frameNavigated describes it.
  struct Document {
    std::string loader_id;  // what the engine's contexts carry as the document's token
    std::string url;        // without its fragment, as the frame tree reports it
    std::string origin;     // the security origin; "null" for an opaque one
    bool main = false;
  };
  // One chooser's request, shared with its callback.
  struct Request {
    std::string id;
    std::string session;  // the session the chooser was reported on
    std::string frame_id;
    bool live = true;   // its document is still the frame's
    bool done = false;  // its callback answered
  };

  // Page.frameNavigated of any session of the page: the frame shows a new document, so its
  // open requests end (they are not reported gone: the owner's answer learns it).
  void OnFrameNavigated(const std::string& session, const nlohmann::json& frame);
  // The frame's document as a session that attached late found it: recorded only when no
  // navigation of the frame was seen.
  void OnFrameReported(const std::string& session, const nlohmann::json& frame);
  // The frame moved to another renderer: the session's document of it is gone, and its next
  // document comes from another session.
  void OnFrameSwapped(const std::string& session, const std::string& frame_id);
  // The frame left the page: the ids of the open requests whose document went with it.
  std::vector<std::string> OnFrameRemoved(const std::string& frame_id);
  // Every document of the page went (its renderer ended or it is closing): the ids of the
  // open requests.
  std::vector<std::string> OnAllGone();

  // The frame's document on the session, or null when none was seen.
  const Document* DocumentOf(const std::string& session, const std::string& frame_id) const;
  // A new live request of the frame's current document on the session, with a new UUID.
  std::shared_ptr<Request> Open(const std::string& session, const std::string& frame_id);

 private:
  // Ends the requests `which` accepts; returns the ids of those not yet done.
  template <typename Which>
  std::vector<std::string> End(Which which);

  using Key = std::pair<std::string, std::string>;  // (session, frame)
  std::map<Key, Document> documents_;
  std::vector<std::shared_ptr<Request>> requests_;
};

}  // namespace cef::chromium
