/*
 * Passes the owner's requests about an extension to the browser host and turns each result into a
 * reply. Every entry point tests the page and the params first, and a failed test is answered with
 * ReplyError before the host is asked. The callbacks capture only the request id, by value, so
 * neither the tab nor the params has to live until the host answers. A null or false result
 * becomes an error reply.
 */
#include "engine/extensions/native_hooks.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "engine/extensions/extension_id.h"
#include "engine/extensions/popup_requests.h"
#include "engine/hosting/tab_hosting.h"
#include "engine/owner/reply.h"
#include "engine/tabs/native_values.h"
#include "engine/tabs/tab.h"

namespace nc {
namespace {

constexpr size_t kMaxMenuItemLength = 1024;
constexpr size_t kMaxOmniboxTextLength = 4096;
constexpr size_t kMaxCommandLength = 256;

// A page of the owner's that an extension may act on: it has a browser, is not one of
// the engine's own and was adopted.
bool OwnerPage(const Tab& tab) {
  return tab.browser && !tab.internal && tab.creation.clientCreated;
}

bool Visible(Tab& tab) { return HostingOf(tab).visible; }

// Compares by content and case, so "Entered" does not match "entered".
bool OneOf(const std::string& value, std::initializer_list<const char*> allowed) {
  for (const char* option : allowed) {
    if (value == option) return true;
  }
  return false;
}

// The integer value of a number, truncated toward zero and held to the 32-bit range.
int IntegerOf(const Json& number) {
  // The value is clamped before the cast, because casting a double outside the range of int is
  // undefined: 2.9 gives 2 and 3e9 gives 2147483647.
  return static_cast<int>(ClampedInteger(number.get<double>(), INT32_MIN, INT32_MAX));
}

}  // namespace

void ExtensionActionMenu(Tab& tab, const Json& params, const std::string& id) {
  std::string extension = S(params, "extension");
  // OwnerPage also proves that tab.browser is set, which the host call below relies on. Reading
  // the menu does not need a visible page; running one of its items does.
  if (!OwnerPage(tab) || !ExtensionValidID(extension)) {
    return ReplyError(id, "An action menu needs an enabled extension and an adopted page");
  }
  tab.browser->GetHost()->GetExtensionActionMenu(extension, [id](CefRefPtr<CefListValue> items) {
    if (!items) return ReplyError(id, "Chrome has no action menu for this extension here");
    // NativeValue takes a CefValue, so the list is wrapped in one first.
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetList(items);
    Json list = NativeValue(value);
    // Whatever the conversion gives, "items" is an array in the reply, empty if need be.
    Reply(id, {{"items", list.is_array() ? list : Json::array()}});
  });
}

void ExtensionActionMenuRun(Tab& tab, const Json& params, const std::string& id) {
  std::string extension = S(params, "extension");
  if (!OwnerPage(tab) || !ExtensionValidID(extension)) {
    return ReplyError(id, "An action menu needs an enabled extension and an adopted page");
  }
  std::string item = S(params, "item");
  size_t length = CharacterCount(item);
  // The id must have 1 to 1024 characters. These tests stand apart from the first ones so that the
  // error tells a bad item or hidden page from a bad extension.
  if (!Visible(tab) || length < 1 || length > kMaxMenuItemLength) {
    return ReplyError(id, "An action menu item needs its id and a visible page");
  }
  tab.browser->GetHost()->RunExtensionActionMenuItem(extension, item, [id](bool ran) {
    if (!ran) return ReplyError(id, "Chrome refused the action menu item");
    Reply(id, {{"ran", true}});
  });
}

void ExtensionOmnibox(Tab& tab, const Json& params, const std::string& id) {
  std::string extension = S(params, "extension");
  std::string event = S(params, "event");
  std::string text = S(params, "text");
  // Only a missing disposition gets the default; a present but unknown one is refused below.
  std::string disposition =
      params.contains("disposition") ? S(params, "disposition") : "currentTab";
  auto request = params.find("requestId");
  // requestId may be left out, and 0 is then sent in its place, but a value that is not a number
  // fails the request.
  bool requestValid = request == params.end() || request->is_number();
  // Only "entered" needs a visible page; the other three events may go to a hidden one. Empty text
  // is accepted for every event, since only its upper length is tested.
  if (!OwnerPage(tab) || !ExtensionValidID(extension) ||
      !OneOf(event, {"started", "changed", "entered", "cancelled"}) ||
      CharacterCount(text) > kMaxOmniboxTextLength ||
      !OneOf(disposition, {"currentTab", "newForegroundTab", "newBackgroundTab"}) ||
      !requestValid || (event == "entered" && !Visible(tab))) {
    return ReplyError(
        id, "An omnibox event needs an extension with a keyword, a known event and a page");
  }
  CefRefPtr<CefDictionaryValue> input = CefDictionaryValue::Create();
  input->SetString("event", event);
  input->SetString("text", text);
  input->SetInt("requestId", request == params.end() ? 0 : IntegerOf(*request));
  input->SetString("disposition", disposition);
  tab.browser->GetHost()->SendExtensionOmniboxInput(
      extension, input, [id](CefRefPtr<CefDictionaryValue> result) {
        if (!result) return ReplyError(id, "Chrome refused the omnibox event");
        CefRefPtr<CefValue> value = CefValue::Create();
        value->SetDictionary(result);
        Json reply = NativeValue(value);
        // A result that does not convert to an object is answered with an empty object, so the
        // reply keeps one shape.
        Reply(id, reply.is_object() ? reply : Json::object());
      });
}

void ExtensionActionOpen(Tab& tab, const Json& params, const std::string& id) {
  std::string extension = S(params, "extension");
  // Besides being visible, the page must be externally hosted, which the other requests here do
  // not ask for.
  if (!OwnerPage(tab) || !Visible(tab) || !HostingOf(tab).externallyHosted ||
      !ExtensionValidID(extension)) {
    return ReplyError(id,
                      "Action requires an enabled extension and a visible externally hosted owner");
  }
  CefRect anchor;
  // A request without an anchor passes with a rectangle of zeros; this fails only for values out
  // of range.
  if (!PopupAnchorRect(params, anchor)) return ReplyError(id, "Invalid action anchor");
  tab.browser->GetHost()->OpenExtensionAction(extension, anchor, [id](bool opened) {
    if (!opened) return ReplyError(id, "Chrome refused the external action");
    Reply(id, {{"opened", true}});
  });
}

void ExtensionCommandRun(Tab& tab, const Json& params, const std::string& id) {
  std::string extension = S(params, "extension");
  std::string command = S(params, "command");
  size_t length = CharacterCount(command);
  // The command name must have 1 to 256 characters; an empty one is refused here and does not
  // reach the host.
  if (!OwnerPage(tab) || !Visible(tab) || !ExtensionValidID(extension) || length < 1 ||
      length > kMaxCommandLength) {
    return ReplyError(id, "A command needs an enabled extension's command and a visible page");
  }
  tab.browser->GetHost()->RunExtensionCommand(extension, command, [id](bool ran) {
    if (!ran) return ReplyError(id, "Chrome refused the extension command");
    Reply(id, {{"ran", true}});
  });
}

}  // namespace nc
