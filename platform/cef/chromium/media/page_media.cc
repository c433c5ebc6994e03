/*
 * Carries media messages between the engine and the watcher's isolated world in each frame.
 * DevTools events keep a map from frame id to that world's execution context; expressions are
 * evaluated through it, and binding calls are traced back through it to their frame. Reports reach
 * the engine's client as process messages, as if its renderer had sent them. The mute flag and the
 * count of running audio contexts are remembered so that documents created later can be told of
 * them.
 */
#include "platform/cef/chromium/media/page_media.h"

#include <nlohmann/json.hpp>

#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/media/media_watcher.h"

namespace cef::chromium {
namespace {

// The longest report a frame may send, in bytes of UTF-8.
constexpr size_t kMediaReportLimit = 65536;

CefRefPtr<CefProcessMessage> TextMessage(const char* name, const std::string& text) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
  message->GetArgumentList()->SetString(0, text);
  return message;
}

}  // namespace

// Returns 0 for a frame without a watcher, which is unambiguous because a context with id 0 is not
// stored.
int PageMedia::ContextOf(const std::string& frame_id) const {
  auto it = contexts_.find(frame_id);
  return it == contexts_.end() ? 0 : it->second;
}

// Calls the client directly instead of sending through a process. The message is dropped when the
// client or frame is gone or the page has closed.
void PageMedia::DeliverRendererMessage(const std::string& frame_id,
                                       CefRefPtr<CefProcessMessage> message) {
  CefRefPtr<CefBrowser> browser = page_.Browser();
  CefRefPtr<CefClient> client = browser->GetHost()->GetClient();
  CefRefPtr<CefFrame> frame = browser->GetFrameByIdentifier(frame_id);
  if (!client || page_.PageClosed() || !frame || !frame->IsValid()) return;
  client->OnProcessMessageReceived(browser, frame, PID_RENDERER, message);
}

void PageMedia::OnLayerEvent(const std::string& method, const nlohmann::json& params) {
  if (method == "Runtime.executionContextCreated") {
    const auto& context = params.value("context", nlohmann::json::object());
    // Contexts of other worlds stay out of the map, so a binding call from one of them matches no
    // frame.
    if (StringAt(context, "name") != kMediaWorld) return;
    std::string frame_id = StringAt(context.value("auxData", nlohmann::json::object()), "frameId");
    int context_id = context.value("id", 0);
    if (frame_id.empty() || context_id == 0) return;
    // A frame's new document replaces its old entry. If context 5 gives way to 9 before the
    // destruction of 5 is announced, that event finds no match and the frame is not reported as
    // gone.
    contexts_[frame_id] = context_id;
    // A new document of a muted tab starts muted too.
    if (audio_muted_) EvaluateInWorld(frame_id, MediaMuteExpression(true), nullptr);
    if (frame_id == page_.MainFrameId() && web_audio_running_ > 0) {
      EvaluateInWorld(frame_id, MediaWebAudioExpression(web_audio_running_), nullptr);
    }
  } else if (method == "Runtime.executionContextDestroyed") {
    int context_id = params.value("executionContextId", 0);
    for (auto it = contexts_.begin(); it != contexts_.end(); ++it) {
      if (it->second != context_id) continue;
      // The id is copied because erasing the entry destroys the key it came from.
      std::string frame_id = it->first;
      contexts_.erase(it);
      DeliverRendererMessage(frame_id, TextMessage("nuv.media.frame", R"({"gone":true})"));
      return;
    }
  } else if (method == "Runtime.executionContextsCleared") {
    // This forgets the contexts without a "gone" message for each; expressions for a frame are
    // dropped until its watcher's context is created again.
    contexts_.clear();
  } else if (method == "Runtime.bindingCalled") {
    if (StringAt(params, "name") != kMediaBinding) return;
    int context_id = params.value("executionContextId", 0);
    // The frame is taken from the calling context, not from the payload; a call from an unknown
    // context is ignored.
    for (const auto& [frame_id, id] : contexts_) {
      if (id != context_id) continue;
      std::string payload = StringAt(params, "payload");
      if (payload.rfind('{', 0) != 0) {
        DeliverRendererMessage(frame_id, TextMessage("nuv.media.error", payload));
      } else if (payload.size() <= kMediaReportLimit) {
        // A report of exactly 65536 bytes still passes; a longer one is dropped whole, since cut
        // JSON could not be parsed.
        DeliverRendererMessage(frame_id, TextMessage("nuv.media.frame", payload));
      }
      return;
    }
  } else if (method.rfind("WebAudio.", 0) == 0) {
    OnWebAudioEvent(method, params);
  }
}

// Recounts after each change. With one running and one suspended realtime context the count is 1;
// a running offline context adds nothing.
void PageMedia::OnWebAudioEvent(const std::string& method, const nlohmann::json& params) {
  if (method == "WebAudio.contextWillBeDestroyed") {
    audio_contexts_.erase(StringAt(params, "contextId"));
  } else if (method == "WebAudio.contextCreated" || method == "WebAudio.contextChanged") {
    const auto& context = params.value("context", nlohmann::json::object());
    // Only a realtime context reaches the speakers.
    audio_contexts_[StringAt(context, "contextId")] =
        StringAt(context, "contextType") == "realtime" &&
        StringAt(context, "contextState") == "running";
  } else {
    return;
  }
  int running = 0;
  for (const auto& [id, on] : audio_contexts_) running += on ? 1 : 0;
  // Changes that leave the count as it was send nothing to the page.
  if (running == web_audio_running_) return;
  // Stored before the evaluation, which does nothing while the main frame has no watcher; the
  // count is then sent when its context is created.
  web_audio_running_ = running;
  // The protocol does not say which frame made the context: the page's main frame
  // reports it.
  EvaluateInWorld(page_.MainFrameId(), MediaWebAudioExpression(running), nullptr);
}

// Without a context, or once the page has closed, this returns without calling `reply`, so a
// caller must not rely on being answered.
void PageMedia::EvaluateInWorld(const std::string& frame_id, const std::string& expression,
                                PageAccess::Reply reply) {
  int context_id = ContextOf(frame_id);
  if (context_id == 0 || page_.PageClosed()) return;
  page_.SendToPage("Runtime.evaluate",
                   {{"expression", expression}, {"contextId", context_id}, {"returnByValue", true}},
                   std::move(reply));
}

// Handles here what the engine addressed to a renderer: a health ping and a media action. Messages
// with other names are ignored.
void PageMedia::SendRendererMessage(const std::string& frame_id,
                                    CefRefPtr<CefProcessMessage> message) {
  CefRefPtr<CefListValue> arguments = message->GetArgumentList();
  std::string name = message->GetName();
  CefRefPtr<CefFrame> frame = page_.Browser()->GetFrameByIdentifier(frame_id);
  if (!frame || !frame->IsValid()) return;
  if (name == "nuv.health.ping") {
    if (!frame->IsMain() || arguments->GetSize() != 1 || arguments->GetType(0) != VTYPE_STRING) {
      return;
    }
    std::string token = arguments->GetString(0).ToString();
    int context_id = ContextOf(frame_id);
    // The callback holds this reference so that the browser lives until the reply has run.
    CefRefPtr<CefBrowser> keep = page_.Browser();
    // The pong leaves the renderer only once its main thread ran the evaluation. A
    // document without the watcher (an error page) answers from its main world.
    nlohmann::json params = {{"expression", "1"}, {"returnByValue", true}};
    if (context_id != 0) params["contextId"] = context_id;
    page_.SendToPage("Runtime.evaluate", std::move(params),
                     [this, keep, frame_id, token, context_id](const nlohmann::json&,
                                                               const nlohmann::json* error) {
                       // A context that differs from the one at sending means the document changed
                       // meanwhile, say from 0 to 12, so the ping goes unanswered.
                       if (error || page_.PageClosed() || page_.RendererPid() <= 0 ||
                           ContextOf(frame_id) != context_id) {
                         return;
                       }
                       CefRefPtr<CefProcessMessage> pong =
                           CefProcessMessage::Create("nuv.health.pong");
                       pong->GetArgumentList()->SetString(0, token);
                       pong->GetArgumentList()->SetInt(1, page_.RendererPid());
                       DeliverRendererMessage(frame_id, pong);
                     });
  } else if (name == "nuv.media.action") {
    if (arguments->GetSize() != 2 || arguments->GetType(0) != VTYPE_STRING) return;
    // A value that is not a double is passed on as 0.
    double value = arguments->GetType(1) == VTYPE_DOUBLE ? arguments->GetDouble(1) : 0;
    EvaluateInWorld(frame_id, MediaActionExpression(arguments->GetString(0), value), nullptr);
  }
}

void PageMedia::SetAudioMuted(bool mute) {
  // The flag is kept for documents still to come; the loop reaches only those that have a watcher
  // now.
  audio_muted_ = mute;
  for (const auto& [frame_id, context_id] : contexts_) {
    EvaluateInWorld(frame_id, MediaMuteExpression(mute), nullptr);
  }
}

// Isolated worlds share the page's DOM, so the watcher's world can end fullscreen. Both outcomes
// of the promise are handled, so a refusal leaves no unhandled rejection.
void PageMedia::ExitFullscreen() {
  EvaluateInWorld(page_.MainFrameId(),
                  "document.fullscreenElement ? document.exitFullscreen().then(() => true, "
                  "() => false) : false",
                  nullptr);
}

}  // namespace cef::chromium
