/*
 * Carries a context menu from the watcher's report to the client's handler and the chosen command
 * back into the page. OnLayerEvent keeps contexts_ in step with the watcher's worlds, and OnAsked
 * accepts a report only from a context in that map. The handler gets a callback holding the
 * context id and menu number, so its answer leads back to the menu it was given for. That answer
 * is posted to the main thread, where RunCommand chooses between key input, a history step and a
 * script call.
 */
#include "platform/cef/chromium/context_menus/page_context_menus.h"

#include <atomic>
#include <nlohmann/json.hpp>

#include "platform/base/json_depth.h"
#include "platform/cef/chromium/context_menus/context_menu_build.h"
#include "platform/cef/chromium/context_menus/context_menu_watcher.h"
#include "platform/cef/chromium/json_fields.h"

namespace cef::chromium {
namespace {

namespace command = cef::menu_command;

// The longest watcher report the layer reads, in bytes.
constexpr size_t kMenuReportLimit = 65536;

// The editor's name of an editing command, or null for other commands.
const char* EditCommandName(int command_id) {
  // The names go into a key event's `commands` list and must be spelled as the editor knows them.
  // Null sends RunCommand on to the history and media commands.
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
// main thread. It holds the page until it is released.
class MenuCallback : public CefRunContextMenuCallback {
 public:
  MenuCallback(PageAccess& page, PageContextMenus* menus, int context_id, int number)
      : page_(page),
        keep_(page.Browser()),
        menus_(menus),
        context_id_(context_id),
        number_(number) {}

  void Continue(int command_id, int) override {
    // The exchange tests and marks in one step, so of two answers on different threads only one
    // goes on. An answer after Cancel stops here too.
    if (answered_.exchange(true)) return;
    // The task gets copies because the client may release this callback before the task runs;
    // `keep` holds the browser until then.
    CefRefPtr<CefBrowser> keep = keep_;
    PageContextMenus* menus = menus_;
    int context_id = context_id_, number = number_;
    page_.PostToMain([keep, menus, context_id, number, command_id] {
      menus->RunCommand(context_id, number, command_id);
    });
  }
  void Cancel() override { answered_ = true; }

 private:
  PageAccess& page_;
  CefRefPtr<CefBrowser> keep_;
  PageContextMenus* menus_;
  int context_id_;
  int number_;
  std::atomic<bool> answered_{false};
  NUV_CEF_REFCOUNTING(MenuCallback);
};

}  // namespace

CefRefPtr<CefContextMenuHandler> PageContextMenus::Handler() {
  // Null when the page has no announced client or that client has no context-menu handler; OnAsked
  // then drops the report.
  CefRefPtr<CefClient> client = page_.AnnouncedClient();
  return client ? client->GetContextMenuHandler() : nullptr;
}

void PageContextMenus::OnLayerEvent(const std::string& method, const nlohmann::json& params) {
  if (method == "Runtime.executionContextCreated") {
    const auto& context = params.value("context", nlohmann::json::object());
    // Contexts with another name are skipped, so contexts_ holds only the watcher's worlds.
    if (StringAt(context, "name") != kMenuWorld) return;
    std::string frame_id = StringAt(context.value("auxData", nlohmann::json::object()), "frameId");
    int context_id = context.value("id", 0);
    // Zero is the default for a missing id, so such an event adds nothing.
    if (!frame_id.empty() && context_id != 0) contexts_[context_id] = frame_id;
  } else if (method == "Runtime.executionContextDestroyed") {
    contexts_.erase(params.value("executionContextId", 0));
  } else if (method == "Runtime.executionContextsCleared") {
    contexts_.clear();
  } else if (method == "Runtime.bindingCalled" && StringAt(params, "name") == kMenuBinding) {
    OnAsked(params.value("executionContextId", 0), StringAt(params, "payload"));
  }
}

void PageContextMenus::OnAsked(int context_id, const std::string& payload) {
  auto context = contexts_.find(context_id);
  // A binding call from a context outside the map is dropped here. The size is tested before the
  // parse, so an oversized payload costs no parsing.
  if (context == contexts_.end() || payload.size() > kMenuReportLimit) return;
  CefRefPtr<CefBrowser> browser = page_.Browser();
  CefRefPtr<CefFrame> frame = browser->GetFrameByIdentifier(context->second);
  nlohmann::json report = base::ParseOutsideJSON(payload, "context menu binding");
  if (!frame || !report.is_object()) return;
  CefRefPtr<CefContextMenuHandler> handler = Handler();
  if (!handler) return;
  CefRefPtr<CefFrame> main_frame = browser->GetMainFrame();
  std::string page_url = main_frame ? main_frame->GetURL().ToString() : "";
  // The empty string tells BuildContextMenu that this is the main frame, so the FRAME flag stays
  // off.
  std::string frame_url = frame->IsMain() ? "" : frame->GetURL().ToString();
  BuiltMenu menu =
      BuildContextMenu(report, page_url, frame_url, browser->CanGoBack(), browser->CanGoForward());
  int number = report.value("number", 0);
  CefRefPtr<MenuCallback> callback(new MenuCallback(page_, this, context_id, number));
  // On false the callback is cancelled, so a handler that kept it cannot start a command
  // afterwards.
  if (!handler->RunContextMenu(browser, frame.get(), menu.params.get(), menu.model.get(),
                               callback.get())) {
    callback->Cancel();
  }
}

void PageContextMenus::RunCommand(int context_id, int number, int command_id) {
  // The page may have closed between the client's answer and this posted task.
  if (page_.PageClosed()) return;
  if (const char* edit = EditCommandName(command_id)) {
    // A key event that carries only the editing command: the widget runs the command in
    // its focused frame, where the menu's click left the focus.
    page_.SendToPage("Input.dispatchKeyEvent", {{"type", "rawKeyDown"}, {"commands", {edit}}});
    page_.SendToPage("Input.dispatchKeyEvent", {{"type", "keyUp"}});
    return;
  }
  switch (command_id) {
    case command::kBack:
      page_.Browser()->GoBack();
      return;
    case command::kForward:
      page_.Browser()->GoForward();
      return;
    case command::kReload:
      page_.Browser()->Reload();
      return;
    default:
      break;
  }
  // The frame may have navigated while the menu was open, which removes its context and the
  // element with it; the command is then dropped.
  if (contexts_.count(context_id) == 0) return;
  // Media commands may start playback or picture in picture, which need the user's
  // gesture: the menu's command is one.
  page_.SendToPage("Runtime.evaluate", {{"expression", MenuCommandExpression(number, command_id)},
                                        {"contextId", context_id},
                                        {"userGesture", true},
                                        {"returnByValue", true}});
}

}  // namespace cef::chromium
