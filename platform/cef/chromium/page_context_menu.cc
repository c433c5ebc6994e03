// A page's context menus: the context-menu watcher's contexts and reports
// (context_menu_watcher.h) become the client's RunContextMenu, and the command the client
// answers runs in the page. Editing commands go to the page's widget as the editing
// commands of a key event, the path the browser's own key bindings take, so copy and
// paste use the page's real clipboard; media commands run in the watcher's world on the
// element the menu was opened on.
#include <atomic>
#include <nlohmann/json.hpp>

#include "platform/base/json_depth.h"
#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/context_menu_build.h"
#include "platform/cef/chromium/context_menu_watcher.h"
#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/page.h"

namespace cef::chromium {
namespace {

namespace command = cef::menu_command;

// The longest watcher report the layer reads, in bytes.
constexpr size_t kMenuReportLimit = 65536;

// The editor's name of an editing command, or null for other commands.
const char* EditCommandName(int command_id) {
  switch (command_id) {
    case command::kCopy:
      return "Copy";
    case command::kCut:
      return "Cut";
    case command::kPaste:
      return "Paste";
    case command::kPasteAndMatchStyle:
      return "PasteAndMatchStyle";
    case command::kDelete:
      return "Delete";
    case command::kUndo:
      return "Undo";
    case command::kRedo:
      return "Redo";
    case command::kSelectAll:
      return "SelectAll";
    default:
      return nullptr;
  }
}

// Answers one menu of a page: the first answer runs (or drops) the menu's command on the
// main thread.
class MenuCallback : public CefRunContextMenuCallback {
 public:
  MenuCallback(Host* host, CefRefPtr<Page> page, int context_id, int number)
      : host_(host), page_(page), context_id_(context_id), number_(number) {}

  void Continue(int command_id, int) override {
    if (answered_.exchange(true)) return;
    CefRefPtr<Page> page = page_;
    int context_id = context_id_, number = number_;
    host_->PostToUI([page, context_id, number,
                     command_id] { page->RunMenuCommand(context_id, number, command_id); },
                    0);
  }
  void Cancel() override { answered_ = true; }

 private:
  Host* host_;
  CefRefPtr<Page> page_;
  int context_id_;
  int number_;
  std::atomic<bool> answered_{false};
  NUV_CEF_REFCOUNTING(MenuCallback);
};

}  // namespace

CefRefPtr<CefContextMenuHandler> Page::ContextMenuHandler() {
  return announced_ && client_ ? client_->GetContextMenuHandler() : nullptr;
}

void Page::OnMenuLayerEvent(const std::string& method, const nlohmann::json& params) {
  if (method == "Runtime.executionContextCreated") {
    const auto& context = params.value("context", nlohmann::json::object());
    if (StringAt(context, "name") != kMenuWorld) return;
    std::string frame_id = StringAt(context.value("auxData", nlohmann::json::object()), "frameId");
    int context_id = context.value("id", 0);
    if (!frame_id.empty() && context_id != 0) menu_contexts_[context_id] = frame_id;
  } else if (method == "Runtime.executionContextDestroyed") {
    menu_contexts_.erase(params.value("executionContextId", 0));
  } else if (method == "Runtime.executionContextsCleared") {
    menu_contexts_.clear();
  } else if (method == "Runtime.bindingCalled" && StringAt(params, "name") == kMenuBinding) {
    OnContextMenuAsked(params.value("executionContextId", 0), StringAt(params, "payload"));
  }
}

void Page::OnContextMenuAsked(int context_id, const std::string& payload) {
  auto context = menu_contexts_.find(context_id);
  if (context == menu_contexts_.end() || payload.size() > kMenuReportLimit) return;
  auto frame = frames_.find(context->second);
  nlohmann::json report = base::ParseOutsideJSON(payload, "context menu binding");
  if (frame == frames_.end() || !report.is_object()) return;
  CefRefPtr<CefContextMenuHandler> handler = ContextMenuHandler();
  if (!handler) return;
  CefRefPtr<CefFrame> main_frame = GetMainFrame();
  std::string page_url = main_frame ? main_frame->GetURL().ToString() : "";
  std::string frame_url = frame->second->IsMain() ? "" : frame->second->GetURL().ToString();
  BuiltMenu menu = BuildContextMenu(report, page_url, frame_url, can_go_back_, can_go_forward_);
  int number = report.value("number", 0);
  CefRefPtr<MenuCallback> callback(new MenuCallback(backend_->host(), this, context_id, number));
  if (!handler->RunContextMenu(this, frame->second.get(), menu.params.get(), menu.model.get(),
                               callback.get())) {
    callback->Cancel();
  }
}

void Page::RunMenuCommand(int context_id, int number, int command_id) {
  if (closed_) return;
  if (const char* edit = EditCommandName(command_id)) {
    // A key event that carries only the editing command: the widget runs the command in
    // its focused frame, where the menu's click left the focus.
    backend_->Call(layer_session_, "Input.dispatchKeyEvent",
                   {{"type", "rawKeyDown"}, {"commands", {edit}}});
    backend_->Call(layer_session_, "Input.dispatchKeyEvent", {{"type", "keyUp"}});
    return;
  }
  switch (command_id) {
    case command::kBack:
      GoBack();
      return;
    case command::kForward:
      GoForward();
      return;
    case command::kReload:
      Reload();
      return;
    default:
      break;
  }
  if (menu_contexts_.count(context_id) == 0) return;
  // Media commands may start playback or picture in picture, which need the user's
  // gesture: the menu's command is one.
  backend_->Call(layer_session_, "Runtime.evaluate",
                 {{"expression", MenuCommandExpression(number, command_id)},
                  {"contextId", context_id},
                  {"userGesture", true},
                  {"returnByValue", true}});
}

}  // namespace cef::chromium
