/*
 * Keeps a map from (session, frame) to a document token and writes the token into execution
 * context events as they pass. A navigation overwrites the entry, a removal or the end of the
 * session erases it, and a context of a frame without one mints it. Order matters: a context
 * handled before its document's navigation event would carry the previous token.
 */
#include "platform/cef/chromium/page/document_tokens.h"

#include "platform/cef/chromium/json_fields.h"

namespace cef::chromium {

bool DocumentTokens::OnEvent(const std::string& session_id, const std::string& method,
                             nlohmann::json& params) {
  if (method == "Page.frameNavigated") {
    const nlohmann::json& frame = params.value("frame", nlohmann::json::object());
    std::string frame_id = StringAt(frame, "id");
    std::string loader_id = StringAt(frame, "loaderId");
    if (!frame_id.empty() && !loader_id.empty()) tokens_[{session_id, frame_id}] = loader_id;
    return true;
  }
  if (method == "Page.frameDetached") {
    // A detach for another reason, such as a swap, keeps the entry, which CurrentToken can fall
    // back on.
    if (StringAt(params, "reason") == "remove")
      tokens_.erase({session_id, StringAt(params, "frameId")});
    return true;
  }
  if (method != "Runtime.executionContextCreated") return true;
  auto context = params.find("context");
  if (context == params.end() || !context->is_object()) return true;
  if (!hidden_world_.empty() && StringAt(*context, "name") == hidden_world_) return false;
  auto aux = context->find("auxData");
  if (aux == context->end() || !aux->is_object()) return true;
  std::string frame_id = StringAt(*aux, "frameId");
  if (frame_id.empty()) return true;
  (*aux)["nuvDocumentToken"] = TokenOf(session_id, frame_id);
  return true;
}

std::string DocumentTokens::TokenOf(const std::string& session_id, const std::string& frame_id) {
  // operator[] inserts an empty string for an unknown key, and empty means not minted yet.
  std::string& token = tokens_[{session_id, frame_id}];
  // Loader ids are 32 hexadecimal digits; the layer's own tokens can never equal one.
  if (token.empty()) token = "layer-" + std::to_string(++minted_);
  return token;
}

std::string DocumentTokens::CurrentToken(const std::string& frame_id,
                                         const std::string& top_session) const {
  std::string top;
  for (const auto& [key, token] : tokens_) {
    if (key.second != frame_id) continue;
    // With (S, F) = L1, (C, F) = L2 and S on top, this gives L2 whatever the map order.
    if (key.first != top_session) return token;
    top = token;
  }
  return top;
}

void DocumentTokens::ForgetSession(const std::string& session_id) {
  if (session_id.empty()) {
    tokens_.clear();
    return;
  }
  for (auto it = tokens_.begin(); it != tokens_.end();) {
    it = it->first.first == session_id ? tokens_.erase(it) : std::next(it);
  }
}

}  // namespace cef::chromium
