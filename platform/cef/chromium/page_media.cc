// A page's renderer side of media and health: the media watcher's contexts and reports
// (media_watcher.h), the renderer messages the browser sends to a frame (a health ping,
// a media action), tab muting and leaving full screen. Every message to a frame becomes
// an evaluation in the watcher's world of that frame, so an answer is a real round trip
// through the frame's renderer: a renderer whose main thread is stuck answers nothing.
#include <nlohmann/json.hpp>

#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/media_watcher.h"
#include "platform/cef/chromium/page.h"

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

void PageFrame::SendProcessMessage(cef_process_id_t target, CefRefPtr<CefProcessMessage> message) {
  if (target != PID_RENDERER || !message || !valid_ || !page_ || page_->closed()) return;
  page_->SendRendererMessage(id_, message);
}

int Page::MediaContextOf(const std::string& frame_id) const {
  auto it = media_contexts_.find(frame_id);
  return it == media_contexts_.end() ? 0 : it->second;
}

void Page::DeliverRendererMessage(const std::string& frame_id,
                                  CefRefPtr<CefProcessMessage> message) {
  auto frame = frames_.find(frame_id);
  if (!client_ || closed_ || frame == frames_.end() || !frame->second->IsValid()) return;
  client_->OnProcessMessageReceived(this, frame->second.get(), PID_RENDERER, message);
}

void Page::OnMediaLayerEvent(const std::string& method, const nlohmann::json& params) {
  if (method == "Runtime.executionContextCreated") {
    const auto& context = params.value("context", nlohmann::json::object());
    if (StringAt(context, "name") != kMediaWorld) return;
    std::string frame_id = StringAt(context.value("auxData", nlohmann::json::object()), "frameId");
    int context_id = context.value("id", 0);
    if (frame_id.empty() || context_id == 0) return;
    media_contexts_[frame_id] = context_id;
    // A new document of a muted tab starts muted too.
    if (audio_muted_) EvaluateInMediaWorld(frame_id, MediaMuteExpression(true), nullptr);
    if (frame_id == target_id_ && web_audio_running_ > 0) {
      EvaluateInMediaWorld(frame_id, MediaWebAudioExpression(web_audio_running_), nullptr);
    }
  } else if (method == "Runtime.executionContextDestroyed") {
    int context_id = params.value("executionContextId", 0);
    for (auto it = media_contexts_.begin(); it != media_contexts_.end(); ++it) {
      if (it->second != context_id) continue;
      std::string frame_id = it->first;
      media_contexts_.erase(it);
      DeliverRendererMessage(frame_id, TextMessage("nuv.media.frame", R"({"gone":true})"));
      return;
    }
  } else if (method == "Runtime.executionContextsCleared") {
    media_contexts_.clear();
  } else if (method == "Runtime.bindingCalled") {
    if (StringAt(params, "name") != kMediaBinding) return;
    int context_id = params.value("executionContextId", 0);
    for (const auto& [frame_id, id] : media_contexts_) {
      if (id != context_id) continue;
      std::string payload = StringAt(params, "payload");
      if (payload.rfind('{', 0) != 0) {
        DeliverRendererMessage(frame_id, TextMessage("nuv.media.error", payload));
      } else if (payload.size() <= kMediaReportLimit) {
        DeliverRendererMessage(frame_id, TextMessage("nuv.media.frame", payload));
      }
      return;
    }
  } else if (method.rfind("WebAudio.", 0) == 0) {
    OnWebAudioEvent(method, params);
  }
}

void Page::OnWebAudioEvent(const std::string& method, const nlohmann::json& params) {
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
  if (running == web_audio_running_) return;
  web_audio_running_ = running;
  // The protocol does not say which frame made the context: the page's main frame
  // reports it.
  EvaluateInMediaWorld(target_id_, MediaWebAudioExpression(running), nullptr);
}

void Page::EvaluateInMediaWorld(const std::string& frame_id, const std::string& expression,
                                ChromiumBackend::Reply reply) {
  int context_id = MediaContextOf(frame_id);
  if (context_id == 0 || closed_) return;
  backend_->Call(layer_session_, "Runtime.evaluate",
                 {{"expression", expression}, {"contextId", context_id}, {"returnByValue", true}},
                 std::move(reply));
}

void Page::SendRendererMessage(const std::string& frame_id, CefRefPtr<CefProcessMessage> message) {
  CefRefPtr<CefListValue> arguments = message->GetArgumentList();
  std::string name = message->GetName();
  auto frame = frames_.find(frame_id);
  if (frame == frames_.end() || !frame->second->IsValid()) return;
  if (name == "nuv.health.ping") {
    if (!frame->second->IsMain() || arguments->GetSize() != 1 ||
        arguments->GetType(0) != VTYPE_STRING) {
      return;
    }
    std::string token = arguments->GetString(0).ToString();
    int context_id = MediaContextOf(frame_id);
    CefRefPtr<Page> self(this);
    // The pong leaves the renderer only once its main thread ran the evaluation. A
    // document without the watcher (an error page) answers from its main world.
    nlohmann::json params = {{"expression", "1"}, {"returnByValue", true}};
    if (context_id != 0) params["contextId"] = context_id;
    backend_->Call(
        layer_session_, "Runtime.evaluate", std::move(params),
        [self, frame_id, token, context_id](const nlohmann::json&, const nlohmann::json* error) {
          if (error || self->closed_ || self->renderer_pid_ <= 0 ||
              self->MediaContextOf(frame_id) != context_id) {
            return;
          }
          CefRefPtr<CefProcessMessage> pong = CefProcessMessage::Create("nuv.health.pong");
          pong->GetArgumentList()->SetString(0, token);
          pong->GetArgumentList()->SetInt(1, self->renderer_pid_);
          self->DeliverRendererMessage(frame_id, pong);
        });
  } else if (name == "nuv.media.action") {
    if (arguments->GetSize() != 2 || arguments->GetType(0) != VTYPE_STRING) return;
    double value = arguments->GetType(1) == VTYPE_DOUBLE ? arguments->GetDouble(1) : 0;
    EvaluateInMediaWorld(frame_id, MediaActionExpression(arguments->GetString(0), value), nullptr);
  }
}

void Page::SetAudioMuted(bool mute) {
  audio_muted_ = mute;
  for (const auto& [frame_id, context_id] : media_contexts_) {
    EvaluateInMediaWorld(frame_id, MediaMuteExpression(mute), nullptr);
  }
}

void Page::ExitFullscreen(bool /*will_cause_resize*/) {
  EvaluateInMediaWorld(target_id_,
                       "document.fullscreenElement ? document.exitFullscreen().then(() => true, "
                       "() => false) : false",
                       nullptr);
}

}  // namespace cef::chromium
