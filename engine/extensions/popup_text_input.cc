#include "engine/extensions/popup_text_input.h"
#include "engine/scripting/tab_script.h"

#include <map>
#include <set>

#include "engine/extensions/extensions_state.h"
#include "engine/extensions/popup_requests.h"
#include "engine/extensions/popup_text_input.js.h"
#include "engine/scripting/worlds.h"
#include "engine/tabs/extension_popups.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"

namespace nc {
namespace {

constexpr const char* kPopupTextWorld = "__nuv_popup_text";

// The focused element's text input, as Chromium's text input types number it (0 none,
// 1 text, 2 password, 3 search, 4 email, 5 number, 6 telephone, 7 URL, 8 date, 10 local
// date and time, 11 month, 12 time, 13 week, 14 text area, 15 editable content). A
// password field takes no composed text, so it does not count as editable. The caret is
// the selection's first rectangle in the popup's viewport: for editable content Chromium
// lays it out; for a one-line field it is measured from the field's font, as a field's
// text is laid out where no script can reach it; a text area's wrapped lines cannot be
// measured so, and it gets none.
constexpr const char* kPopupTextSource = kPopupTextInputJs;

// The owner tab of popup `token` while the token is live, or null.
Tab* OwnerOfLivePopup(const std::string& token, const std::string& ownerKey) {
  auto held = extensionPopups.tokens.find(token);
  if (held == extensionPopups.tokens.end() || held->second.second != ownerKey) return nullptr;
  Tab* owner = FindTab(ownerKey);
  if (!owner || owner->internal) return nullptr;
  return owner;
}

void ForgetGonePopups() {
  for (auto entry = GetExtensionsState().popupTextMemory.begin();
       entry != GetExtensionsState().popupTextMemory.end();) {
    bool live = extensionPopups.tokens.count(entry->first) > 0;
    entry = live ? std::next(entry) : GetExtensionsState().popupTextMemory.erase(entry);
  }
}

void ReadPopup(Tab& owner, const std::string& token) {
  Tab* record = PopupInputTarget(owner, token);
  if (!record) return;
  GetExtensionsState().popupTextReads.insert(token);
  std::string ownerKey = owner.key;
  std::string recordKey = record->key;
  auto finished = [token](const std::string&) { GetExtensionsState().popupTextReads.erase(token); };
  WithWorld(
      recordKey, kPopupTextWorld,
      [token, ownerKey, recordKey](Tab& record, int contextId) {
        Eval(record, kPopupTextSource, contextId,
             [token, ownerKey, recordKey](const std::optional<Json>& result,
                                          const std::optional<std::string>& error) {
               GetExtensionsState().popupTextReads.erase(token);
               if (error) {
                 // The popup's document may have been replaced: the next read makes
                 // the world again.
                 if (Tab* again = FindTabOrPopup(recordKey))
                   ScriptOf(*again).worldContexts.erase(kPopupTextWorld);
                 return;
               }
               Json state = result ? result->value("/result/value"_json_pointer, Json()) : Json();
               if (state.is_object()) PublishPopupTextState(token, ownerKey, state);
             });
      },
      finished);
}

}  // namespace

void PublishPopupTextStates() {
  ForgetGonePopups();
  for (const auto& [token, entry] : extensionPopups.tokens) {
    if (GetExtensionsState().popupTextReads.count(token)) continue;
    if (Tab* owner = OwnerOfLivePopup(token, entry.second)) ReadPopup(*owner, token);
  }
}

void PublishPopupTextState(const std::string& token, const std::string& ownerKey,
                           const Json& state) {
  ForgetGonePopups();
  Tab* owner = OwnerOfLivePopup(token, ownerKey);
  if (!owner) return;
  Json message = Json::object();
  if (state.contains("inputType") && state["inputType"].is_number_integer())
    message["inputType"] = state["inputType"];
  message["editable"] = state.value("editable", false) == true;
  if (state.contains("caret") && state["caret"].is_object()) message["caret"] = state["caret"];
  message["token"] = token;
  std::string text = JSON(message);
  auto remembered = GetExtensionsState().popupTextMemory.find(token);
  if (remembered != GetExtensionsState().popupTextMemory.end() && remembered->second == text)
    return;
  GetExtensionsState().popupTextMemory[token] = text;
  PopupTrace("text input " + text);
  Event("popup.textInput", owner, message);
}

void ClearPopupTextStates() {
  GetExtensionsState().popupTextMemory.clear();
  GetExtensionsState().popupTextReads.clear();
}

}  // namespace nc
