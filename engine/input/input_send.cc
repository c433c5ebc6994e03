#include "engine/input/input_send.h"

#include <cmath>
#include <optional>

#include "engine/input/keyboard.h"
#include "engine/input/pointer.h"
#include "engine/owner/reply.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"

namespace nc {
namespace {

constexpr double kMaxInt32 = 2147483647;

// A number param that is present must be a number (not a boolean), finite and within 32
// bits; the page's input commands take no other.
bool SoundPoint(const Json& params, const char* key) {
  auto it = params.find(key);
  if (it == params.end()) return true;
  if (!it->is_number()) return false;
  double value = it->get<double>();
  return std::isfinite(value) && std::fabs(value) <= kMaxInt32;
}

bool WholeNumber(const Json& value) {
  if (!value.is_number()) return false;
  double number = value.get<double>();
  return std::isfinite(number) && number >= 0 && number == std::floor(number);
}

// The replacement range, none when the request gives neither end; false when it is not
// sound.
bool ReadRange(const Json& params, std::optional<ReplacementRange>* range) {
  auto start = params.find("replacementStart");
  auto length = params.find("replacementLength");
  if (start == params.end() && length == params.end()) return true;
  if (start == params.end() || length == params.end() || !WholeNumber(*start) ||
      !WholeNumber(*length)) {
    return false;
  }
  double first = start->get<double>();
  double count = length->get<double>();
  if (first + count > kMaxInt32) return false;
  *range = ReplacementRange{static_cast<int64_t>(first), static_cast<int64_t>(count)};
  return true;
}

// A popup takes no drags and no middle button.
bool PopupTakes(const std::string& kind) {
  return kind != "dragIntercept" && kind != "dragEnter" && kind != "dragOver" && kind != "drop" &&
         kind != "dragCancel" && kind.rfind("middle", 0) != 0;
}

void Input(Tab& tab, const Json& params, const std::string& id, bool intoPopup) {
  std::string kind = S(params, "kind");
  bool keyboard = IsKeyboardKind(kind);
  if (!keyboard && !IsPointerKind(kind)) return ReplyError(id, "Unknown input kind");
  if (tab.lifecycle.closing) return ReplyError(id, "Page input target is no longer live");
  // A crashed page shows no native view here that could take the input instead.
  if (tab.renderer.rendererGone && !intoPopup) {
    return ReplyError(id, "Native crash view is unavailable");
  }
  // Input commands need only the tab's DevTools session, which is there once the tab is
  // attached (before "tab.create" answers). The domains that scripting enables after it
  // wait on the page's first load, which takes seconds while many tabs start at once.
  if (!tab.browser || !tab.attached) return ReplyError(id, "Page input browser not ready");
  std::optional<ReplacementRange> range;
  if (!ReadRange(params, &range)) return ReplyError(id, "Invalid replacement range");
  if (intoPopup && !PopupTakes(kind)) {
    return ReplyError(id, "Native popup does not support this input kind");
  }
  if (!SoundPoint(params, "x") || !SoundPoint(params, "y")) {
    return ReplyError(id, "Invalid page input point");
  }
  // What watches the owner's input watches pages: a popup's record is none.
  if (!intoPopup) NotifyTabObservers([&](TabObserver& observer) { observer.OnOwnerInput(tab); });
  if (keyboard) return KeyboardInput(tab, kind, params, id, range);
  PointerInput(tab, kind, params, id, intoPopup);
}

}  // namespace

void InputSend(Tab& tab, const Json& params, const std::string& id) {
  Input(tab, params, id, /*intoPopup=*/false);
}

void InputSendToPopup(Tab& popup, const Json& params, const std::string& id) {
  Input(popup, params, id, /*intoPopup=*/true);
}

}  // namespace nc
