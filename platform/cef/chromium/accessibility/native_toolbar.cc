// Chromium's own buttons around a page in a native browser window: the window is found on
// the accessibility bus that the backend runs beside Chromium (by the page's address, and
// by the window's bounds where that is not enough), and its buttons are read and pressed
// there.
#include "platform/cef/chromium/accessibility/native_toolbar.h"

#include <chrono>

#include "platform/atspi/browser_window.h"
#include "platform/atspi/bus_tree.h"
#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/page/page.h"
#include "platform/cef/json_convert.h"

namespace cef::chromium {
namespace {

// A window of Chromium's answers in a fraction of a second; a loaded machine gets longer.
constexpr std::chrono::seconds kToolbarBudget{15};
constexpr const char* kNoTimeLeft = "The native toolbar did not answer in time";

nlohmann::json ButtonJson(const atspi::Button& button) {
  return {{"role", button.role},
          {"label", button.label},
          {"help", button.help},
          {"identifier", button.identifier},
          {"value", button.value ? nlohmann::json(*button.value) : nlohmann::json()},
          {"x", button.frame.x},
          {"y", button.frame.y},
          {"width", button.frame.width},
          {"height", button.frame.height}};
}

// Reads (and with `press`, presses the one button labelled `name` in) the window that
// holds the page. Sets `error` when the window cannot be read whole.
nlohmann::json UseToolbar(const std::string& session_bus, const atspi::WindowQuery& query,
                          bool press, const std::string& name,
                          std::shared_ptr<std::atomic<bool>> stop, std::string* error) {
  std::string why;
  std::unique_ptr<atspi::BusTree> tree =
      atspi::BusTree::Connect(session_bus, kToolbarBudget, &why, stop);
  if (!tree) {
    *error = "The native toolbar cannot be read: " + why;
    return nullptr;
  }
  std::optional<atspi::BrowserWindow> window = atspi::FindBrowserWindow(*tree, query);
  if (tree->OutOfTime()) {
    *error = kNoTimeLeft;
    return nullptr;
  }
  if (!window) {
    *error = "The page's native window is not on the accessibility bus";
    return nullptr;
  }
  atspi::WalkResult walk = atspi::WalkBrowserWindow(*tree, *window, press ? name : "");
  // A walk cut short would list too few buttons, or count too few matches.
  if (tree->OutOfTime()) {
    *error = kNoTimeLeft;
    return nullptr;
  }
  int child_windows = static_cast<int>(window->child_windows.size());
  if (press) {
    bool pressed = false;
    if (walk.matches.size() == 1) {
      atspi::BusTree::PressResult result = tree->Press(walk.matches.front());
      if (result == atspi::BusTree::PressResult::kNoAnswer) {
        *error = "The native toolbar did not answer the press";
        return nullptr;
      }
      pressed = result == atspi::BusTree::PressResult::kPressed;
    }
    return {
        {"matches", walk.matches.size()}, {"pressed", pressed}, {"childWindows", child_windows}};
  }
  nlohmann::json buttons = nlohmann::json::array();
  for (const atspi::Button& button : walk.buttons) buttons.push_back(ButtonJson(button));
  return {{"buttons", std::move(buttons)}, {"childWindows", child_windows}};
}

void RunNativeToolbar(ChromiumBackend* backend, const std::string& target_id,
                      const std::string& url, bool press, const std::string& name,
                      CefBrowserHost::NativeToolbarDone done) {
  Host* host = backend->host();
  std::string session_bus = backend->AccessibilitySessionBus();
  if (session_bus.empty()) {
    host->PostToUI(
        [done] { done(nullptr, "The native toolbar cannot be read: no accessibility bus runs"); },
        0);
    return;
  }
  // The window's bounds tell apart windows that show the same address.
  backend->Call(
      "", "Browser.getWindowForTarget", {{"targetId", target_id}},
      [backend, host, url, press, name, done, session_bus](const nlohmann::json& result,
                                                           const nlohmann::json* error) {
        atspi::WindowQuery query{url, std::nullopt};
        if (!error && result.contains("bounds")) {
          const nlohmann::json& bounds = result["bounds"];
          query.bounds = atspi::Rect{bounds.value("left", 0), bounds.value("top", 0),
                                     bounds.value("width", 0), bounds.value("height", 0)};
        }
        backend->native_toolbar_reads().Start(
            [host, query, press, name, done, session_bus](std::shared_ptr<std::atomic<bool>> stop) {
              std::string failure;
              nlohmann::json answer = UseToolbar(session_bus, query, press, name, stop, &failure);
              host->PostToUI(
                  [answer, failure, done] {
                    if (answer.is_null()) return done(nullptr, failure);
                    CefRefPtr<CefValue> value = cef::ValueFromJson(answer);
                    done(value ? value->GetDictionary() : nullptr, "");
                  },
                  0);
            });
      });
}

}  // namespace

void NativeToolbarReads::Start(Work work) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Finished reads leave the list as new ones start.
  for (auto read = reads_.begin(); read != reads_.end();) {
    if (!read->finished->load()) {
      ++read;
      continue;
    }
    read->thread.join();
    read = reads_.erase(read);
  }
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([work, stop, finished] {
    work(stop);
    finished->store(true);
  });
  reads_.push_back({std::move(thread), stop, finished});
}

void NativeToolbarReads::StopAll() {
  std::vector<Read> reads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reads.swap(reads_);
  }
  for (Read& read : reads) read.stop->store(true);
  for (Read& read : reads) read.thread.join();
}

void Page::ReadNativeToolbar(NativeToolbarDone done) {
  CefRefPtr<CefFrame> main = GetMainFrame();
  RunNativeToolbar(backend_, target_id_, main ? main->GetURL().ToString() : "", false, "", done);
}

void Page::PressNativeToolbarButton(const CefString& name, NativeToolbarDone done) {
  CefRefPtr<CefFrame> main = GetMainFrame();
  RunNativeToolbar(backend_, target_id_, main ? main->GetURL().ToString() : "", true,
                   name.ToString(), done);
}

}  // namespace cef::chromium
