#include "updater/relaunch/activation.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

namespace NuvUpdate::Relaunch {
namespace {

// Windows come and go while they are read: an error about one that vanished must not end
// the helper (Xlib's own handler exits).
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

std::optional<unsigned long> WindowCardinal(Display* display, Window window, Atom property,
                                            Atom type) {
  Atom actual;
  int format;
  unsigned long items, left;
  unsigned char* data = nullptr;
  std::optional<unsigned long> value;
  if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actual, &format, &items,
                         &left, &data) == Success &&
      data && items == 1 && format == 32) {
    value = *reinterpret_cast<unsigned long*>(data);
  }
  if (data) XFree(data);
  return value;
}

bool Viewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// The first viewable window that names `pid` as its process, among the root's children
// and, below a window manager's frames, their children.
std::optional<Window> WindowOf(Display* display, pid_t pid) {
  Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  std::vector<Window> level = {DefaultRootWindow(display)};
  for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
    std::vector<Window> next;
    for (Window parent : level) {
      Window unused, *children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display, parent, &unused, &unused, &children, &count)) continue;
      for (unsigned int i = 0; i < count; ++i) {
        auto owner = WindowCardinal(display, children[i], pidAtom, XA_CARDINAL);
        if (owner && *owner == static_cast<unsigned long>(pid) && Viewable(display, children[i])) {
          Window found = children[i];
          XFree(children);
          return found;
        }
        next.push_back(children[i]);
      }
      if (children) XFree(children);
    }
    level = std::move(next);
  }
  return std::nullopt;
}

// A window manager that follows the desktop's conventions names its check window on the
// root, and the check window names itself.
bool WindowManagerRuns(Display* display) {
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  auto window = WindowCardinal(display, DefaultRootWindow(display), check, XA_WINDOW);
  return window && WindowCardinal(display, *window, check, XA_WINDOW) == window;
}

bool IsActive(Display* display, Window window) {
  Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  return WindowCardinal(display, DefaultRootWindow(display), active, XA_WINDOW) == window;
}

void AskWindowManagerToActivate(Display* display, Window window, unsigned long time) {
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 1;  // asked by an application
  event.xclient.data.l[1] = static_cast<long>(time);
  event.xclient.data.l[2] = 0;  // no window of ours is active
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

}  // namespace

std::map<std::string, std::string> displayEnvironment(
    const std::map<std::string, std::string>& all) {
  std::map<std::string, std::string> kept;
  for (std::string_view key : displayKeys) {
    auto it = all.find(std::string(key));
    if (it != all.end()) kept.insert(*it);
  }
  return kept;
}

std::unique_ptr<DisplayLaunch> DisplayLaunch::connect() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  Display* display = XOpenDisplay(name);
  if (!display) return nullptr;
  XSetErrorHandler(IgnoreXError);
  return std::unique_ptr<DisplayLaunch>(new DisplayLaunch(display));
}

DisplayLaunch::~DisplayLaunch() { XCloseDisplay(static_cast<Display*>(display_)); }

unsigned long DisplayLaunch::serverTime() {
  // The server stamps every property change: change one on a window of ours and read
  // the time from its notice.
  Display* display = static_cast<Display*>(display_);
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display, window, PropertyChangeMask);
  Atom stamp = XInternAtom(display, "_NUV_TIMESTAMP", False);
  XChangeProperty(display, window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event;
  XWindowEvent(display, window, PropertyChangeMask, &event);
  XDestroyWindow(display, window);
  XFlush(display);
  return event.xproperty.time;
}

std::string DisplayLaunch::startupId(bool behind) {
  unsigned long time = behind ? 0 : serverTime();
  return "NuvUpdater-" + std::to_string(::getpid()) + "_TIME" + std::to_string(time);
}

bool DisplayLaunch::activate(pid_t pid, std::chrono::milliseconds wait) {
  Display* display = static_cast<Display*>(display_);
  auto deadline = std::chrono::steady_clock::now() + wait;
  std::optional<Window> window;
  while (!(window = WindowOf(display, pid))) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (WindowManagerRuns(display)) {
    AskWindowManagerToActivate(display, *window, serverTime());
    for (int tries = 0; tries < 20; ++tries) {
      if (IsActive(display, *window)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // No window manager answered: raise the window and give it the focus ourselves.
  XRaiseWindow(display, *window);
  XSetInputFocus(display, *window, RevertToParent, serverTime());
  XSync(display, False);
  return true;
}

}  // namespace NuvUpdate::Relaunch
