/*
 * Carries out the owner's popup requests through one shared path, PopupControl, and reads the
 * anchor rectangle that opening an action uses too. The token must be in the popup registry under
 * the asking tab before the host is told the new rectangle, focus and close state. Input then goes
 * on to the popup's own record, which PopupInputTarget first makes ready for DevTools commands.
 * When the host refuses or no input target is found, the popup is retired and the request fails.
 */
#include "engine/extensions/popup_requests.h"

#include <cmath>

#include "engine/cdp/cdp.h"
#include "engine/cdp/observer.h"
#include "engine/cdp/tab_devtools.h"
#include "engine/extensions/popup_text_input.h"
#include "engine/input/input_send.h"
#include "engine/owner/reply.h"
#include "engine/tabs/extension_popups.h"
#include "engine/tabs/tab.h"

namespace nc {
namespace {

constexpr double kMaxAnchorOffset = 100000;
constexpr double kMaxAnchorSize = 16384;

// A missing or non-numeric value counts as 0 and is not an error.
double Number(const Json& anchor, const char* key) {
  auto it = anchor.find(key);
  return it != anchor.end() && it->is_number() ? it->get<double>() : 0;
}

}  // namespace

bool PopupAnchorRect(const Json& params, CefRect& rect) {
  auto found = params.find("anchor");
  Json anchor = found != params.end() && found->is_object() ? *found : Json::object();
  double x = Number(anchor, "x"), y = Number(anchor, "y");
  double width = Number(anchor, "width"), height = Number(anchor, "height");
  // Offsets may be negative, sizes may not, and both limits are inclusive: x of -100000 passes,
  // width of -1 fails.
  auto offset = [](double v) { return std::isfinite(v) && std::fabs(v) <= kMaxAnchorOffset; };
  auto size = [](double v) { return std::isfinite(v) && v >= 0 && v <= kMaxAnchorSize; };
  // `rect` is left untouched on failure. The limits also keep the casts below within int; they
  // drop the fraction, so 10.8 becomes 10.
  if (!offset(x) || !offset(y) || !size(width) || !size(height)) return false;
  rect = {static_cast<int>(x), static_cast<int>(y), static_cast<int>(width),
          static_cast<int>(height)};
  return true;
}

Tab* PopupInputTarget(Tab& owner, const std::string& token) {
  Tab* record = PopupRecord(owner, token);
  if (!record) return nullptr;
  TabDevTools& devTools = DevToolsOf(*record);
  // One observer is added per record. The registration is stored because CEF keeps an observer
  // only while its registration object lives; a null one leaves the flag false, so the next call
  // tries again.
  if (!devTools.devToolsReady) {
    devTools.observerRegistration =
        record->browser->GetHost()->AddDevToolsMessageObserver(new Observer());
    devTools.devToolsReady = devTools.observerRegistration != nullptr;
  }
  return devTools.devToolsReady ? record : nullptr;
}

namespace {

// Ends popup `token` from the engine's side: the commands its record still waits for
// fail now, as the popup will not answer them.
void RetirePopup(const std::string& token) {
  auto record = extensionPopups.records.find(token);
  // The pending commands are found by browser identifier, which is read from the record before the
  // popup is retired. A token without a record is still retired.
  if (record != extensionPopups.records.end() && record->second.browser) {
    CancelPending(record->second.browser->GetIdentifier(), "Tab closed");
  }
  RetireNativeExtensionPopup(token);
}

void PopupControl(Tab& tab, const std::string& method, const Json& params, const std::string& id) {
  std::string token = S(params, "token");
  auto held = extensionPopups.tokens.find(token);
  // The second part of the entry is the owner tab's key, so a token held by another tab gets the
  // same error as an unknown one.
  bool window = held != extensionPopups.tokens.end() && held->second.second == tab.key;
  PopupTrace("control " + method + " kind " + S(params, "kind") + " token " + token + " known " +
             std::to_string(held != extensionPopups.tokens.end()) + " retired " +
             std::to_string(extensionPopups.retired.count(token)) + " window " +
             std::to_string(window));
  if (!window) return ReplyError(id, "Unknown or closed extension popup");
  CefRect rect;
  // Checked before anything changes, so a bad anchor leaves the popup as it was.
  if (!PopupAnchorRect(params, rect)) return ReplyError(id, "Invalid popup anchor");
  bool close = method == "popup.close";
  // Only "popup.focus" reads the flag; the other methods pass true.
  bool focused = method == "popup.focus" ? B(params, "focused") : true;
  if (close) RetirePopup(token);
  constexpr const char* kNotLive = "Native popup owner or document is no longer live";
  // A tab without a browser takes the same way out as a refusal by the host.
  if (!tab.browser || !tab.browser->GetHost()->ControlExtensionPopup(token, rect, focused, close)) {
    PopupTrace("ControlExtensionPopup refused " + method + " close " + std::to_string(close) +
               " focused " + std::to_string(focused));
    RetirePopup(token);
    return ReplyError(id, kNotLive);
  }
  if (close) RetirePopup(token);
  // Close, focus and anchor are answered here. Input is not, because InputSendToPopup gets the id
  // and answers it; a reply here would be a second one.
  if (method != "popup.input") return Reply(id, Json::object());
  Tab* record = PopupInputTarget(tab, token);
  if (!record) {
    PopupTrace("no input target for popup " + token);
    RetirePopup(token);
    return ReplyError(id, kNotLive);
  }
  InputSendToPopup(*record, params, id);
  // The input may have moved the focus or the caret, so the text state is read now and not only at
  // the next tick.
  PublishPopupTextStates();
}

}  // namespace

void PopupInput(Tab& tab, const Json& params, const std::string& id) {
  PopupControl(tab, "popup.input", params, id);
}
void PopupClose(Tab& tab, const Json& params, const std::string& id) {
  PopupControl(tab, "popup.close", params, id);
}
void PopupFocus(Tab& tab, const Json& params, const std::string& id) {
  PopupControl(tab, "popup.focus", params, id);
}
void PopupAnchor(Tab& tab, const Json& params, const std::string& id) {
  PopupControl(tab, "popup.anchor", params, id);
}

}  // namespace nc
