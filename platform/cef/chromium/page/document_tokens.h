// DocumentTokens: the per-document token that the layer adds to the execution contexts
// it hands to the engine (auxData "nuvDocumentToken"), so that the engine can tell two
// documents of one frame apart even when their context ids or origins repeat.
//
// A frame's token is the loader id of its last committed navigation (Page.frameNavigated,
// which Chromium sends before the new document's contexts). A frame whose document came
// without a navigation event (the first empty document, or one that existed before the
// session enabled Page) gets a token of the layer's own, kept until its next navigation.
// Frames are known per session: an out-of-process iframe has its own session, and its
// frame id also appears on the parent's session until the swap.
//
// The layer's own isolated world is not the engine's business: its contexts are dropped.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace cef::chromium {

class DocumentTokens {
 public:
  explicit DocumentTokens(std::string hidden_world) : hidden_world_(std::move(hidden_world)) {}

  // Looks at one event of an engine session before the engine sees it: records
  // navigations and stamps new contexts. Returns false when the engine must not see it.
  bool OnEvent(const std::string& session_id, const std::string& method, nlohmann::json& params);
  // The session is gone (detached, or the engine's agent went away: "" forgets all).
  void ForgetSession(const std::string& session_id);

  // The token of a frame's current document, minted when it has none yet.
  std::string TokenOf(const std::string& session_id, const std::string& frame_id);
  // The token the engine's contexts of the frame's current document carry, whichever
  // session reports the frame: a frame's own session (out of process) before the page's
  // `top_session`, which keeps the frame's last document from before the swap. "" when no
  // session knows the frame yet.
  std::string CurrentToken(const std::string& frame_id, const std::string& top_session) const;

 private:
  using Key = std::pair<std::string, std::string>;  // (session, frame)

  std::string hidden_world_;
  std::map<Key, std::string> tokens_;
  uint64_t minted_ = 0;
};

}  // namespace cef::chromium
