#include "engine/input/pointer.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/cdp/cdp.h"
#include "engine/input/key_codes.h"
#include "engine/input/page_zoom.h"
#include "engine/input/tab_input.h"
#include "engine/owner/reply.h"
#include "engine/tabs/extension_popups.h"
#include "engine/tabs/tab.h"

namespace nc {
namespace {

struct MouseKind {
  const char* type;    // DevTools event type
  const char* button;  // DevTools button
  bool drag;           // a move with the button held
};

const std::map<std::string, MouseKind>& MouseKinds() {
  static const std::map<std::string, MouseKind> kKinds = {
      {"mouseDown", {"mousePressed", "left", false}},
      {"mouseUp", {"mouseReleased", "left", false}},
      {"mouseMove", {"mouseMoved", "none", false}},
      {"mouseDrag", {"mouseMoved", "left", true}},
      {"rightDown", {"mousePressed", "right", false}},
      {"rightUp", {"mouseReleased", "right", false}},
      {"rightDrag", {"mouseMoved", "right", true}},
      {"middleDown", {"mousePressed", "middle", false}},
      {"middleUp", {"mouseReleased", "middle", false}},
      {"middleDrag", {"mouseMoved", "middle", true}},
  };
  return kKinds;
}

bool IsDragKind(const std::string& kind) {
  return kind == "dragEnter" || kind == "dragOver" || kind == "drop" || kind == "dragCancel";
}

int ButtonBits(const std::string& button) {
  if (button == "left") return 1;
  if (button == "right") return 2;
  if (button == "middle") return 4;
  return 0;
}

uint64_t Flags(const Json& params) {
  double flags = N(params, "modifiers");
  return flags >= 0 && flags < 18446744073709551616.0 ? static_cast<uint64_t>(flags) : 0;
}

// Answers request `id` with the command's result or error.
Completion ReplyWith(const std::string& id) {
  return [id](const std::optional<Json>& result, const std::optional<std::string>& error) {
    if (error) return ReplyError(id, *error);
    Reply(id, result ? *result : Json::object());
  };
}

// Sends `method` once the page's zoom is known, with the owner's point turned into a page
// point; `changed` answers when the tab is no longer the one the request was for.
void AtPagePoint(Tab& tab, const std::string& id, double x, double y, std::string method,
                 Json params, const char* changed) {
  std::string tabKey = tab.key;
  CefRefPtr<CefBrowser> browser = tab.browser;
  int64_t generation = tab.load.documentGeneration;
  WithPageZoom(tab, id,
               [tabKey, browser, generation, id, x, y, method, params, changed](double factor,
                                                                                double scale) {
                 Tab* found = FindTabOrPopup(tabKey);
                 if (!found || found->lifecycle.closing || found->renderer.rendererGone ||
                     found->browser != browser || found->load.documentGeneration != generation) {
                   return ReplyError(id, changed);
                 }
                 Json command = params;
                 command["x"] = x / factor / scale;
                 command["y"] = y / factor / scale;
                 CDP(*found, method, command, ReplyWith(id));
               });
}

// The farthest the virtual pointer of a locked page goes from the view's origin, in owner
// points: Chromium takes points far outside the view and keeps their movement.
constexpr double kLockedPointerReach = 1e6;

// A mouse event of a page that holds the pointer lock: the virtual pointer moves by as much
// as the owner's pointer moved since its last point (a request without a point does not
// move it), and the page reads that movement from the event. The owner's serialized
// native event cannot be read here.
void LockedMouse(Tab& tab, const MouseKind& mouse, const Json& params, const std::string& id) {
  if (params.contains("event")) return ReplyError(id, "Cannot make the locked pointer's event");
  TabInput& input = InputOf(tab);
  double x = params.contains("x") ? N(params, "x") : input.lastPointerX;
  double y = params.contains("y") ? N(params, "y") : input.lastPointerY;
  input.lockedX =
      std::clamp(input.lockedX + x - input.lastPointerX, -kLockedPointerReach, kLockedPointerReach);
  input.lockedY =
      std::clamp(input.lockedY + y - input.lastPointerY, -kLockedPointerReach, kLockedPointerReach);
  input.lastPointerX = x;
  input.lastPointerY = y;
  input.pointerSeen = true;
  bool pressed = std::string(mouse.type) == "mousePressed";
  bool move = std::string(mouse.type) == "mouseMoved";
  Json event = {{"type", mouse.type},
                {"button", mouse.button},
                {"buttons", pressed || mouse.drag ? ButtonBits(mouse.button) : 0},
                {"clickCount", move ? 0 : ClampedInt(params, "clickCount", 1)},
                {"modifiers", DevToolsModifiers(Flags(params))}};
  AtPagePoint(tab, id, input.lockedX, input.lockedY, "Input.dispatchMouseEvent", std::move(event),
              "Page changed during pointer input");
}

void Mouse(Tab& tab, const std::string& kind, const MouseKind& mouse, const Json& params,
           const std::string& id) {
  double x = N(params, "x");
  double y = N(params, "y");
  TabInput& input = InputOf(tab);
  input.lastPointerX = x;
  input.lastPointerY = y;
  input.pointerSeen = true;
  int clicks = 0;
  if (!mouse.drag && kind != "mouseMove") clicks = ClampedInt(params, "clickCount", 1);
  bool pressed = std::string(mouse.type) == "mousePressed";
  Json event = {{"type", mouse.type},
                {"button", mouse.button},
                {"buttons", pressed || mouse.drag ? ButtonBits(mouse.button) : 0},
                {"clickCount", clicks},
                {"modifiers", DevToolsModifiers(Flags(params))}};
  AtPagePoint(tab, id, x, y, "Input.dispatchMouseEvent", std::move(event),
              "Page changed during pointer input");
}

// The pointer leaves the view: a move to a point outside it, which ends hover.
void MouseLeave(Tab& tab, const Json& params, const std::string& id) {
  CDP(tab, "Input.dispatchMouseEvent",
      {{"type", "mouseMoved"}, {"x", -1}, {"y", -1}, {"button", "none"}, {"modifiers", 0}},
      ReplyWith(id));
}

// Pixels a wheel line scrolls.
constexpr double kPixelsPerLine = 40;

void Wheel(Tab& tab, const Json& params, const std::string& id) {
  // A serialized native event is the owner platform's own format, unreadable here.
  if (params.contains("event")) return ReplyError(id, "Cannot create wheel event");
  TabInput& input = InputOf(tab);
  double x = params.contains("x") ? N(params, "x") : input.lastPointerX;
  double y = params.contains("y") ? N(params, "y") : input.lastPointerY;
  double deltaX;
  double deltaY;
  if (B(params, "notch")) {
    deltaX = std::trunc(N(params, "ticksX")) * kPixelsPerLine;
    deltaY = std::trunc(N(params, "ticksY")) * kPixelsPerLine;
  } else {
    deltaX = std::trunc(N(params, "deltaX"));
    deltaY = std::trunc(N(params, "deltaY"));
  }
  if (!std::isfinite(deltaX) || !std::isfinite(deltaY) || std::fabs(deltaX) > 2147483647 ||
      std::fabs(deltaY) > 2147483647) {
    return ReplyError(id, "Cannot create wheel event");
  }
  // The owner's deltas move the content (positive: towards the top); a page's wheel
  // deltas move the viewport.
  Json event = {{"type", "mouseWheel"},
                {"button", "none"},
                {"deltaX", -deltaX},
                {"deltaY", -deltaY},
                {"modifiers", DevToolsModifiers(Flags(params))}};
  AtPagePoint(tab, id, x, y, "Input.dispatchMouseEvent", std::move(event),
              "Page changed during pointer input");
}

void Magnify(Tab& tab, const std::string& kind, const Json& params, const std::string& id) {
  TabInput& input = InputOf(tab);
  input.zoom.invalid = true;
  double x = params.contains("x") ? N(params, "x") : input.lastPointerX;
  double y = params.contains("y") ? N(params, "y") : input.lastPointerY;
  if (kind == "magnify") {
    double factor = 1 + N(params, "magnification");
    if (!(std::isfinite(factor) && factor > 0)) return ReplyError(id, "Invalid magnification");
    return AtPagePoint(tab, id, x, y, "Input.synthesizePinchGesture", {{"scaleFactor", factor}},
                       "Page changed during pointer input");
  }
  // A smart magnify zooms in to twice the size, or back out when zoomed in.
  std::string tabKey = tab.key;
  WithPageZoom(tab, id, [tabKey, id, x, y](double factor, double scale) {
    Tab* found = FindTabOrPopup(tabKey);
    if (!found || found->lifecycle.closing) {
      return ReplyError(id, "Page changed during pointer input");
    }
    double pinch = scale > 1.01 ? 1 / scale : 2;
    CDP(*found, "Input.synthesizePinchGesture",
        {{"x", x / factor / scale}, {"y", y / factor / scale}, {"scaleFactor", pinch}},
        ReplyWith(id));
  });
}

void Drag(Tab& tab, const std::string& kind, const Json& params, const std::string& id) {
  Json data = params.contains("data") && params["data"].is_object()
                  ? params["data"]
                  : Json{{"dragOperationsMask", 1}, {"items", Json::array()}};
  Json event = {{"type", kind}, {"data", data}, {"modifiers", DevToolsModifiers(Flags(params))}};
  AtPagePoint(tab, id, N(params, "x"), N(params, "y"), "Input.dispatchDragEvent", std::move(event),
              "Page closed during a drag");
}

}  // namespace

bool IsPointerKind(const std::string& kind) {
  return MouseKinds().count(kind) || IsDragKind(kind) || kind == "mouseLeave" || kind == "wheel" ||
         kind == "magnify" || kind == "smartMagnify" || kind == "dragIntercept";
}

void PointerInput(Tab& tab, const std::string& kind, const Json& params, const std::string& id,
                  bool intoPopup) {
  bool locked = !intoPopup && InputOf(tab).pointerLocked;
  auto mouse = MouseKinds().find(kind);
  if (mouse != MouseKinds().end() && locked) return LockedMouse(tab, mouse->second, params, id);
  if (mouse != MouseKinds().end()) return Mouse(tab, kind, mouse->second, params, id);
  // A locked pointer cannot leave the view: moving it away would move the page's pointer.
  if (kind == "mouseLeave" && locked) return Reply(id, Json::object());
  if (kind == "mouseLeave") return MouseLeave(tab, params, id);
  if (kind == "wheel") return Wheel(tab, params, id);
  if (kind == "magnify" || kind == "smartMagnify") return Magnify(tab, kind, params, id);
  if (kind == "dragIntercept") {
    return CDP(tab, "Input.setInterceptDrags", {{"enabled", B(params, "enabled")}}, ReplyWith(id));
  }
  Drag(tab, kind, params, id);
}

void DragRequest(Tab& tab, const Json& params, const std::string& id) {
  std::string type = S(params, "type");
  auto x = params.find("x");
  auto y = params.find("y");
  auto data = params.find("data");
  if (!IsDragKind(type) || data == params.end() || !data->is_object() || x == params.end() ||
      !x->is_number() || y == params.end() || !y->is_number() || !std::isfinite(x->get<double>()) ||
      !std::isfinite(y->get<double>())) {
    return ReplyError(id, "Invalid drag event");
  }
  auto files = data->find("files");
  if (files != data->end() && files->is_array()) {
    for (const Json& file : *files) {
      if (!file.is_string() || file.get<std::string>().empty() ||
          file.get<std::string>()[0] != '/') {
        return ReplyError(id, "Dragged paths must be absolute");
      }
    }
  }
  if (!tab.browser) return ReplyError(id, "Page closed during a drag");
  Json event = {{"type", type}, {"data", *data}, {"modifiers", params.value("modifiers", Json(0))}};
  AtPagePoint(tab, id, x->get<double>(), y->get<double>(), "Input.dispatchDragEvent",
              std::move(event), "Page closed during a drag");
}

}  // namespace nc
