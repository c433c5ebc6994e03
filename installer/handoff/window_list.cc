/*
 * Reads the top-level windows of the X display into WindowInfo records, front to back, and answers
 * two questions from them. finderWindowFrame picks the first window with the owner, layer and size
 * of the image's file-manager window. waitForWindow reads the list again every 0.1 s from the main
 * queue until the process shows a window or the time runs out. Each reading opens and closes its
 * own display connection, so no X state is shared between calls.
 */
#include "installer/handoff/window_list.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "installer/base/main_queue.h"

namespace NuvInstaller {
namespace {

// One CARDINAL or WINDOW list property.
std::vector<unsigned long> Property(Display* display, Window window, const char* name, Atom type) {
  // Any failure gives an empty list, as does a property of another type, for which the server
  // returns no items.
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False, type,
                         &actual, &format, &count, &left, &data) == Success &&
      data && format == 32) {
    // Xlib delivers items of format 32 as longs, even where a long has 64 bits, so they must not
    // be read as 32-bit integers.
    auto* items = reinterpret_cast<unsigned long*>(data);
    values.assign(items, items + count);
  }
  if (data) XFree(data);
  return values;
}

// Application windows are normal or dialog windows that the window manager manages.
bool IsNormal(Display* display, Window window, const XWindowAttributes& attributes) {
  // Such windows, menus and tooltips for example, bypass the window manager.
  if (attributes.override_redirect) return false;
  std::vector<unsigned long> types = Property(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
  // A window that states no type counts as normal; otherwise only its first, preferred type
  // decides.
  if (types.empty()) return true;
  return types[0] == XInternAtom(display, "_NET_WM_WINDOW_TYPE_NORMAL", False) ||
         types[0] == XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
}

// Xlib's default handler ends the process on an error such as a window that has just been closed.
// With this one the failed call merely reports failure.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::vector<WindowInfo> onScreenWindows() {
  std::vector<WindowInfo> windows;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return windows;
  // Windows may vanish while they are read.
  auto previous = XSetErrorHandler(IgnoreErrors);
  Window root = DefaultRootWindow(display);
  // A window manager lists its clients bottom to top; without one, the root's children
  // are the top-level windows in the same order.
  std::vector<unsigned long> stacking =
      Property(display, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  if (stacking.empty()) {
    Window unused_root, unused_parent, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &unused_root, &unused_parent, &children, &count)) {
      stacking.assign(children, children + count);
      if (children) XFree(children);
    }
  }
  // Both sources run bottom to top, so walking backwards puts the front-most window first, which
  // finderWindowFrame relies on.
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    Window window = *it;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
      continue;
    WindowInfo info;
    XClassHint hint;
    if (XGetClassHint(display, window, &hint)) {
      if (hint.res_class) info.ownerName = hint.res_class;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    std::vector<unsigned long> pid = Property(display, window, "_NET_WM_PID", XA_CARDINAL);
    if (!pid.empty()) info.ownerPID = static_cast<pid_t>(pid[0]);
    std::vector<unsigned long> opacity =
        Property(display, window, "_NET_WM_WINDOW_OPACITY", XA_CARDINAL);
    // The mask drops the upper half of a 64-bit long, which may be sign fill. 0xffffffff gives 1.0
    // and 0 a fully transparent window, which Poll does not count.
    if (!opacity.empty())
      info.alpha = static_cast<double>(opacity[0] & 0xffffffffUL) / 0xffffffffUL;
    info.layer = IsNormal(display, window, attributes) ? 0 : 1;
    // The position in the attributes is relative to the parent, which may be a window manager's
    // frame, so the window's own origin is translated to root coordinates.
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
    info.x = x;
    info.y = y;
    info.width = attributes.width;
    info.height = attributes.height;
    windows.push_back(std::move(info));
  }
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return windows;
}

std::optional<std::string> finderWindowFrame(const std::vector<WindowInfo>& windows) {
  for (const WindowInfo& window : windows) {
    if (window.ownerName != kFileManagerName || window.layer != 0) continue;
    // Accepts widths 639 to 641 and heights 400 to 464, both ends included.
    if (std::fabs(window.width - 640) > 1 || window.height < 400 || window.height > 464) continue;
    auto rounded = [](double value) { return std::to_string(std::lround(value)); };
    return rounded(window.x) + "," + rounded(window.y) + "," + rounded(window.width) + "," +
           rounded(window.height);
  }
  return std::nullopt;
}

std::optional<std::string> finderWindowFrame() { return finderWindowFrame(onScreenWindows()); }

namespace {

// Looks at the windows before the clock, so even a timeout of 0 gets one look. `start` is handed
// on unchanged from poll to poll, so the timeout covers the whole wait.
void Poll(pid_t pid, double timeout, std::chrono::steady_clock::time_point start,
          std::shared_ptr<std::function<void()>> completion) {
  for (const WindowInfo& window : onScreenWindows()) {
    if (window.ownerPID == pid && window.layer == 0 && window.alpha > 0) {
      MainQueue::after(0.9, [completion] { (*completion)(); });
      return;
    }
  }
  std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
  if (waited.count() > timeout) {
    MainQueue::async([completion] { (*completion)(); });
    return;
  }
  MainQueue::after(0.1, [=] { Poll(pid, timeout, start, completion); });
}

}  // namespace

void waitForWindow(pid_t pid, double timeout, std::function<void()> completion) {
  auto start = std::chrono::steady_clock::now();
  auto shared = std::make_shared<std::function<void()>>(std::move(completion));
  // Even the first look goes through the queue, so the completion never runs inside this call.
  MainQueue::async([=] { Poll(pid, timeout, start, shared); });
}

}  // namespace NuvInstaller
