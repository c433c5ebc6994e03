/*
 * Answers two diagnostics requests by reading or pressing Chromium's own toolbar through the tab's
 * browser host. Both entry points check that the tab is on the native window path, then start a
 * call whose result comes in a callback. The callbacks hold the tab's key and the request id, not
 * the tab, and look the tab up again because it may have closed meanwhile. A successful press ends
 * in a fresh toolbar read, so both requests share one form of answer.
 */
#include "engine/extensions/toolbar_diagnostics.h"

#include <cstdlib>
#include <cstring>

#include "engine/hosting/tab_hosting.h"
#include "engine/owner/reply.h"
#include "engine/tabs/native_values.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/appkit/application.h"
#include "platform/appkit/geometry.h"
#include "platform/appkit/window.h"

namespace nc {
namespace {

constexpr size_t kLongestActionName = 256;
constexpr const char* kNotNativeWindow =
    "Native action diagnostics require the opt-in normal-window path";

// PressAction uses tab.browser without a test of its own, so this check has to come before it.
bool OnNativeWindowPath(const Tab& tab) {
  return tab.creation.nativeExtensionWindow && !tab.internal && tab.browser;
}

// Characters of a UTF-8 text: every byte that does not continue a sequence.
size_t CharacterCount(const std::string& text) {
  // Continuation bytes have the form 10xxxxxx. For "é", bytes C3 A9, C3 & C0 is C0 and counts, A9
  // & C0 is 80 and does not, so the result is 1.
  size_t count = 0;
  for (unsigned char byte : text) count += (byte & 0xC0) != 0x80;
  return count;
}

// The int default makes value() return an int, so 10.6 becomes 10, and a missing coordinate counts
// as 0. The frame goes out as text, not as four numbers.
Json Rectangle(const Json& button) {
  NSRect rect{
      {static_cast<double>(button.value("x", 0)), static_cast<double>(button.value("y", 0))},
      {static_cast<double>(button.value("width", 0)),
       static_cast<double>(button.value("height", 0))}};
  return NSStringFromRect(rect);
}

Json ButtonDescriptor(const Json& button) {
  // The const operator[] must not be asked for a missing key, hence the contains() test. A value
  // that is neither number nor text is sent as null.
  const Json& value = button.contains("value") ? button["value"] : Json();
  return {{"role", S(button, "role")},
          {"label", S(button, "label")},
          // The accessibility bus names a button once: its name is its label and title.
          {"title", S(button, "label")},
          {"help", S(button, "help")},
          {"identifier", S(button, "identifier")},
          {"value", value.is_number() || value.is_string() ? value : Json()},
          {"frame", Rectangle(button)}};
}

Json Diagnostics(const Tab& tab, const Json& toolbar) {
  Json buttons = Json::array();
  for (const Json& button : toolbar.value("buttons", Json::array())) {
    buttons.push_back(ButtonDescriptor(button));
  }
  // Without a window the reply keeps its shape: "nativeWindow" is 0 and "keyWindow" is false.
  const std::shared_ptr<NSWindow>& window = HostingOf(tab).nativeWindow;
  // Chromium's bubbles and menus have no compositor context of the engine's: no widget.
  return {{"buttons", std::move(buttons)},
          {"widgets", Json::array()},
          {"nativeWindow", window ? window->windowNumber() : 0},
          {"keyWindow", window && window->isKeyWindow()},
          {"appActive", NSApplication::shared().isActive()}};
}

void ReplyWithToolbar(const std::string& key, const std::string& id) {
  Tab* tab = FindLiveTab(key);
  // PressAction's callback also ends here, after more time has passed, so the browser is tested
  // again and not just the tab.
  if (!tab || !tab->browser) return ReplyError(id, "Unknown tab");
  tab->browser->GetHost()->ReadNativeToolbar(
      [key, id](CefRefPtr<CefDictionaryValue> result, const CefString& error) {
        Tab* tab = FindLiveTab(key);
        if (!tab) return ReplyError(id, "Unknown tab");
        if (!result) return ReplyError(id, error.ToString());
        Reply(id, Diagnostics(*tab, NativeDictionary(result)));
      });
}

// With no bubble or menu open, the window comes to the front as the key window of the
// active application; an open one is left open.
void Activate(Tab& tab) {
  NSApplication::shared().setActive(true);
  if (const std::shared_ptr<NSWindow>& window = HostingOf(tab).nativeWindow) {
    window->makeKeyAndOrderFront();
  }
}

void PressAction(Tab& tab, const std::string& name, const std::string& id) {
  std::string key = tab.key;
  tab.browser->GetHost()->PressNativeToolbarButton(
      name, [key, id](CefRefPtr<CefDictionaryValue> result, const CefString& error) {
        Tab* tab = FindLiveTab(key);
        if (!tab) return ReplyError(id, "Unknown tab");
        if (!result) return ReplyError(id, error.ToString());
        Json outcome = NativeDictionary(result);
        // This comes before the match count is judged, so the window is brought forward even when
        // the request then fails. A missing "childWindows" counts as 0, that is, as nothing open.
        if (outcome.value("childWindows", 0) == 0) Activate(*tab);
        size_t matches = outcome.value("matches", 0u);
        // The label must name exactly one button; with 0 or 2 matches the owner gets an error that
        // carries the count.
        if (matches != 1) {
          return ReplyError(id,
                            "Expected one native toolbar match, found " + std::to_string(matches));
        }
        if (!outcome.value("pressed", false))
          return ReplyError(id, "Native action refused the press");
        // Reading the toolbar anew makes the answer show the buttons as they are after the press.
        ReplyWithToolbar(key, id);
      });
}

}  // namespace

void ExtensionActions(Tab& tab, const Json&, const std::string& id) {
  if (!OnNativeWindowPath(tab)) return ReplyError(id, kNotNativeWindow);
  ReplyWithToolbar(tab.key, id);
}

void ExtensionPressAction(Tab& tab, const Json& params, const std::string& id) {
  if (!OnNativeWindowPath(tab)) return ReplyError(id, kNotNativeWindow);
  std::string name = S(params, "name");
  size_t length = CharacterCount(name);
  // The limit is in characters, not bytes: a name of 256 characters passes whatever its byte
  // length, one of 257 does not.
  if (length == 0 || length > kLongestActionName) {
    return ReplyError(id, "A native window and a short action name are required");
  }
  PressAction(tab, name, id);
}

void AddToolbarDiagnosticsSwitch(CefRefPtr<CefCommandLine> commandLine) {
  // getenv returns null for an unset variable, which strcmp must not be given. Just the exact text
  // "1" adds the switch; "true" does not.
  const char* value = getenv("NUV_CEF_EXTENSION_WINDOWS");
  if (value && std::strcmp(value, "1") == 0) {
    commandLine->AppendSwitch("force-renderer-accessibility");
  }
}

}  // namespace nc
