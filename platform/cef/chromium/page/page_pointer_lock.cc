/*
 * Maps script contexts to frames and keeps the set of frames that hold the lock, both fed by
 * DevTools Runtime events. A binding report counts only if its context was recorded earlier;
 * others are dropped. Changes to the set end in Report, which reduces it to one flag and calls the
 * display handler when that flag flips.
 */
#include "platform/cef/chromium/page/page_pointer_lock.h"

#include "platform/cef/cef_display_handler.h"
#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/page/pointer_lock_watcher.h"

namespace cef::chromium {
namespace {

constexpr int kEscapeKeyCode = 0x1B;

}  // namespace

void PagePointerLock::OnLayerEvent(const std::string& method, const nlohmann::json& params) {
  if (method == "Runtime.executionContextCreated") {
    const auto& context = params.value("context", nlohmann::json::object());
    if (StringAt(context, "name") != kPointerLockWorld) return;
    std::string frame_id = StringAt(context.value("auxData", nlohmann::json::object()), "frameId");
    int context_id = context.value("id", 0);
    // Id 0 stands for a missing id and is not stored, so later lookups that default to 0 find
    // nothing.
    if (!frame_id.empty() && context_id != 0) contexts_[context_id] = frame_id;
  } else if (method == "Runtime.executionContextDestroyed") {
    // A document that goes away releases its lock without telling it.
    auto context = contexts_.find(params.value("executionContextId", 0));
    if (context == contexts_.end()) return;
    // The frame id lives in the map entry, so it is used before that entry is erased.
    locked_frames_.erase(context->second);
    contexts_.erase(context);
    Report();
  } else if (method == "Runtime.executionContextsCleared") {
    contexts_.clear();
    locked_frames_.clear();
    Report();
  } else if (method == "Runtime.bindingCalled" && StringAt(params, "name") == kPointerLockBinding) {
    auto context = contexts_.find(params.value("executionContextId", 0));
    if (context == contexts_.end()) return;
    std::string payload = StringAt(params, "payload");
    if (payload == "locked") {
      locked_frames_.insert(context->second);
    } else if (payload == "unlocked") {
      locked_frames_.erase(context->second);
    }
    Report();
  }
}

void PagePointerLock::OnEngineKeyDown(int windows_key_code) {
  if (windows_key_code != kEscapeKeyCode || locked_frames_.empty()) return;
  for (const auto& [context_id, frame_id] : contexts_) {
    if (!locked_frames_.count(frame_id)) continue;
    // The set is left alone here; the frame leaves it when its "unlocked" report arrives.
    page_.SendToPage("Runtime.evaluate",
                     {{"expression", "document.exitPointerLock()"}, {"contextId", context_id}});
  }
}

void PagePointerLock::Reset() {
  locked_frames_.clear();
  Report();
}

void PagePointerLock::Report() {
  bool locked = !locked_frames_.empty();
  // With two frames in the set, removing one stops here; removing the second reports false.
  if (locked == reported_locked_) return;
  // Recorded even without a client or display handler, so that change is not sent later.
  reported_locked_ = locked;
  CefRefPtr<CefClient> client = page_.AnnouncedClient();
  CefRefPtr<CefDisplayHandler> display = client ? client->GetDisplayHandler() : nullptr;
  if (display) display->OnPointerLockChange(page_.Browser(), locked);
}

}  // namespace cef::chromium
