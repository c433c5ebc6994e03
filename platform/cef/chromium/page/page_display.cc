// What a page's window would show, and the keys and links it leaves to the browser: the
// display watcher's reports (display_watcher.h) become the client's status, cursor,
// full-screen and icon callbacks and its unconsumed key events; a key that neither the
// page nor the client took runs the browser's shortcut, if it has one. A link that asks
// for another tab or window (Page.frameRequestedNavigation) goes to OnOpenURLFromTab, and
// the capture the permission guard counts becomes OnMediaAccessChange.
#include <chrono>
#include <nlohmann/json.hpp>

#include "platform/base/json_depth.h"
#include "platform/cef/cef_command_handler.h"
#include "platform/cef/cef_display_handler.h"
#include "platform/cef/cef_keyboard_handler.h"
#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/page/display_watcher.h"
#include "platform/cef/chromium/page/page.h"
#include "platform/cef/command_ids.h"

namespace cef::chromium {
namespace {

// The longest watcher report the layer reads, in bytes, and the most icons it passes on.
constexpr size_t kDisplayReportLimit = 65536;
constexpr size_t kIconLimit = 32;
// How long a press or key of the engine counts as the user's gesture (Chromium's
// transient activation lasts as long).
constexpr double kGestureSeconds = 5;
// The engine's key commands remembered for matching the watcher's reports.
constexpr size_t kKeyNoteLimit = 32;

// The DOM key codes of the browser's shortcuts.
constexpr int kKeyC = 0x43;
constexpr int kKeyI = 0x49;
constexpr int kKeyJ = 0x4A;
constexpr int kKeyF12 = 0x7B;

double PageSteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The browser's developer-tools shortcuts (those of Chromium on Linux); 0 for any other
// key.
int ShortcutCommand(int key_code, uint32_t modifiers) {
  constexpr uint32_t kShortcutModifiers =
      EVENTFLAG_SHIFT_DOWN | EVENTFLAG_CONTROL_DOWN | EVENTFLAG_ALT_DOWN | EVENTFLAG_COMMAND_DOWN;
  uint32_t held = modifiers & kShortcutModifiers;
  if (key_code == kKeyF12 && held == 0) return command_ids::kDevToolsToggle;
  if (held != (EVENTFLAG_CONTROL_DOWN | EVENTFLAG_SHIFT_DOWN)) return 0;
  switch (key_code) {
    case kKeyI:
      return command_ids::kDevTools;
    case kKeyJ:
      return command_ids::kDevToolsConsole;
    case kKeyC:
      return command_ids::kDevToolsInspect;
    default:
      return 0;
  }
}

}  // namespace

CefRefPtr<CefKeyboardHandler> Page::KeyboardHandler() {
  return announced_ && client_ ? client_->GetKeyboardHandler() : nullptr;
}

CefRefPtr<CefCommandHandler> Page::CommandHandler() {
  return announced_ && client_ ? client_->GetCommandHandler() : nullptr;
}

void Page::NoteEngineInput(const nlohmann::json& message) {
  std::string method = StringAt(message, "method");
  const nlohmann::json params = message.value("params", nlohmann::json::object());
  if (!params.is_object()) return;
  if (method == "Input.dispatchMouseEvent") {
    if (StringAt(params, "type") != "mousePressed") return;
    last_input_at_ = PageSteadySeconds();
    last_press_modifiers_ = params.value("modifiers", 0);
  } else if (method == "Input.dispatchKeyEvent") {
    std::string type = StringAt(params, "type");
    if (type != "rawKeyDown" && type != "keyDown" && type != "keyUp") return;
    last_input_at_ = PageSteadySeconds();
    KeyNote note;
    note.down = type != "keyUp";
    note.windows_key_code = params.value("windowsVirtualKeyCode", 0);
    note.native_key_code = params.value("nativeVirtualKeyCode", 0);
    // A key that carries an editing command was used by the page's editor.
    const auto commands = params.value("commands", nlohmann::json::array());
    note.edited = commands.is_array() && !commands.empty();
    if (note.down) pointer_lock_.OnEngineKeyDown(note.windows_key_code);
    key_notes_.push_back(note);
    if (key_notes_.size() > kKeyNoteLimit) key_notes_.pop_front();
  }
}

bool Page::RecentGesture() const { return PageSteadySeconds() - last_input_at_ < kGestureSeconds; }

void Page::OnDisplayLayerEvent(const std::string& method, const nlohmann::json& params) {
  if (method == "Runtime.executionContextCreated") {
    const auto& context = params.value("context", nlohmann::json::object());
    if (StringAt(context, "name") != kDisplayWorld) return;
    std::string frame_id = StringAt(context.value("auxData", nlohmann::json::object()), "frameId");
    int context_id = context.value("id", 0);
    if (!frame_id.empty() && context_id != 0) display_contexts_[context_id] = frame_id;
  } else if (method == "Runtime.executionContextDestroyed") {
    display_contexts_.erase(params.value("executionContextId", 0));
  } else if (method == "Runtime.executionContextsCleared") {
    display_contexts_.clear();
  } else if (method == "Runtime.bindingCalled" && StringAt(params, "name") == kDisplayBinding) {
    OnDisplayReport(params.value("executionContextId", 0), StringAt(params, "payload"));
  } else if (method == "Page.frameRequestedNavigation") {
    OnLinkRequested(params);
  }
}

void Page::OnDisplayReport(int context_id, const std::string& payload) {
  auto context = display_contexts_.find(context_id);
  if (context == display_contexts_.end() || payload.size() > kDisplayReportLimit) return;
  auto frame = frames_.find(context->second);
  nlohmann::json report = base::ParseOutsideJSON(payload, "display binding");
  if (frame == frames_.end() || !report.is_object()) return;
  bool main = frame->second->IsMain();
  std::string kind = StringAt(report, "kind");
  CefRefPtr<CefDisplayHandler> display = DisplayHandler();
  if (kind == "key") {
    OnKeyReport(report);
  } else if (kind == "hover") {
    std::string url = StringAt(report, "url");
    if (url == status_text_) return;
    status_text_ = url;
    if (display) display->OnStatusMessage(this, url);
  } else if (kind == "cursor") {
    int type = report.value("type", 0);
    if (type < CT_POINTER || type > CT_CUSTOM || type == cursor_type_) return;
    cursor_type_ = type;
    if (display)
      display->OnCursorChange(this, nullptr, static_cast<cef_cursor_type_t>(type), CefCursorInfo());
  } else if (kind == "fullscreen" && main) {
    SetFullscreen(report.value("on", false));
  } else if (kind == "icons" && main) {
    std::vector<std::string> urls;
    for (const auto& url : report.value("urls", nlohmann::json::array())) {
      if (url.is_string() && urls.size() < kIconLimit) urls.push_back(url.get<std::string>());
    }
    if (urls == icon_urls_) return;
    icon_urls_ = urls;
    if (display)
      display->OnFaviconURLChange(this, std::vector<CefString>(urls.begin(), urls.end()));
  }
}

void Page::SetFullscreen(bool fullscreen) {
  if (fullscreen == fullscreen_) return;
  fullscreen_ = fullscreen;
  CefRefPtr<CefDisplayHandler> display = DisplayHandler();
  if (display) display->OnFullscreenModeChange(this, fullscreen);
}

void Page::OnMainDocumentChanged() {
  // Chromium leaves full screen with the document; the client cleared its icons.
  icon_urls_.clear();
  SetFullscreen(false);
}

void Page::OnKeyReport(const nlohmann::json& report) {
  CefKeyEvent event;
  bool down = StringAt(report, "type") == "down";
  event.type = down ? KEYEVENT_RAWKEYDOWN : KEYEVENT_KEYUP;
  event.windows_key_code = report.value("keyCode", 0);
  if (report.value("shift", false)) event.modifiers |= EVENTFLAG_SHIFT_DOWN;
  if (report.value("ctrl", false)) event.modifiers |= EVENTFLAG_CONTROL_DOWN;
  if (report.value("alt", false)) event.modifiers |= EVENTFLAG_ALT_DOWN;
  if (report.value("meta", false)) event.modifiers |= EVENTFLAG_COMMAND_DOWN;
  // The platform's key code is the one the key came with on the key path; a key that
  // its editor used was consumed.
  for (auto note = key_notes_.rbegin(); note != key_notes_.rend(); ++note) {
    if (note->down != down || note->windows_key_code != event.windows_key_code) continue;
    if (note->edited) return;
    event.native_key_code = note->native_key_code;
    break;
  }
  CefRefPtr<CefKeyboardHandler> keyboard = KeyboardHandler();
  if (keyboard && keyboard->OnKeyEvent(this, event, nullptr)) return;
  if (closed_ || !down) return;
  int command = ShortcutCommand(event.windows_key_code, event.modifiers);
  if (command == 0) return;
  // Headless Chromium has no window for its own developer tools: a command the client
  // leaves is dropped.
  CefRefPtr<CefCommandHandler> commands = CommandHandler();
  if (commands) commands->OnChromeCommand(this, command, CEF_WOD_CURRENT_TAB);
}

void Page::OnLinkRequested(const nlohmann::json& params) {
  std::string disposition = StringAt(params, "disposition");
  if (disposition != "newTab" && disposition != "newWindow") return;
  auto frame = frames_.find(StringAt(params, "frameId"));
  CefRefPtr<CefRequestHandler> handler = RequestHandler();
  if (!handler || frame == frames_.end()) return;
  std::string url = StringAt(params, "url");
  // The protocol says "newTab" for both kinds of tab: Chromium opens it in the foreground
  // when the press held Shift.
  cef_window_open_disposition_t target = disposition == "newWindow" ? CEF_WOD_NEW_WINDOW
                                         : (last_press_modifiers_ & 8) != 0
                                             ? CEF_WOD_NEW_FOREGROUND_TAB
                                             : CEF_WOD_NEW_BACKGROUND_TAB;
  // The tab Chromium is about to open for the link is closed as it arrives.
  if (handler->OnOpenURLFromTab(this, frame->second.get(), url, target, RecentGesture()))
    backend_->DropLinkTarget(url);
}

void Page::OnMediaAccessReport(int context_id, const nlohmann::json& access) {
  if (!access.is_object()) return;
  media_access_[context_id] = {access.value("camera", false), access.value("microphone", false)};
  ReportMediaAccess();
}

void Page::ForgetMediaAccess(int context_id, bool all) {
  if (all) {
    media_access_.clear();
  } else {
    media_access_.erase(context_id);
  }
  ReportMediaAccess();
}

void Page::ReportMediaAccess() {
  bool camera = false, microphone = false;
  for (const auto& [context_id, flags] : media_access_) {
    camera |= flags.first;
    microphone |= flags.second;
  }
  if (camera == camera_ && microphone == microphone_) return;
  camera_ = camera;
  microphone_ = microphone;
  CefRefPtr<CefDisplayHandler> display = DisplayHandler();
  if (display) display->OnMediaAccessChange(this, camera, microphone);
}

}  // namespace cef::chromium
