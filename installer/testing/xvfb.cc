/*
 * Gives tests an X server of their own and windows on it. Xvfb starts the server and puts its
 * number in DISPLAY, which the other functions read when they open a display, so it has to be made
 * before the windows and outlive them. TopLevelWindow shows a window with a chosen owner and
 * process ID and checks it through windowSeenByOthers; closeWindowOf finds a window by that same
 * process ID property and asks it to close.
 */
#include "installer/testing/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace NuvInstaller::Testing {

Xvfb::Xvfb() {
  int ready[2];
  if (::pipe(ready) != 0) return;
  std::string fd = std::to_string(ready[1]);
  // With -displayfd the server picks a free display itself and writes its number to the pipe, so
  // servers running side by side do not collide.
  const char* argv[] = {"Xvfb",        "-displayfd", fd.c_str(), "-screen", "0",
                        "1280x800x24", "-nolisten",  "tcp",      nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The child keeps only the write end, the one whose number it was given.
  posix_spawn_file_actions_addclose(&actions, ready[0]);
  if (::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
    pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  // Xvfb writes its display number once it accepts clients.
  std::string number;
  pollfd watch = {ready[0], POLLIN, 0};
  // Takes one byte at a time up to the newline, so "99\n" gives "99". Each wait lasts up to 20 s.
  // If the server dies early, the read meets the end of the pipe, but only because the parent's
  // write end was closed above.
  while (pid_ > 0 && ::poll(&watch, 1, 20000) == 1) {
    char c;
    if (::read(ready[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(ready[0]);
  // No number means that the server did not start or stayed silent. It is stopped and reaped here,
  // and pid_ becomes -1 so that the destructor leaves it alone.
  if (number.empty()) {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    return;
  }
  display_ = ":" + number;
  ::setenv("DISPLAY", display_.c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
}

Xvfb::~Xvfb() {
  // This check matters: kill with -1 would signal every process this user may reach.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace NuvInstaller::Testing

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace NuvInstaller::Testing {

namespace {}  // namespace

// The process ID is the caller's choice and need not be this process. After 20 tries of about 200
// ms each, some 4 s, it gives up and display_ stays null.
TopLevelWindow::TopLevelWindow(const char* owner, pid_t pid, int width, int height, int x, int y) {
  // A client that connects right after another one closed may have its first window
  // lost while the server still cleans up the old client: try again until it shows.
  for (int attempt = 0; attempt < 20; ++attempt) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, 0, 0);
    XClassHint hint = {const_cast<char*>("test"), const_cast<char*>(owner)};
    XSetClassHint(display, window, &hint);
    // Xlib reads 32-bit property data as an array of longs, so a pid_t passed directly would be
    // too short on 64-bit systems.
    unsigned long value = static_cast<unsigned long>(pid);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
    XMapWindow(display, window);
    XSync(display, False);
    ::usleep(150000);
    if (windowSeenByOthers(window)) {
      // The connection stays open with the object, since the server destroys a client's windows
      // when it disconnects.
      display_ = display;
      return;
    }
    XCloseDisplay(display);
    ::usleep(50000);
  }
}

TopLevelWindow::~TopLevelWindow() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

}  // namespace NuvInstaller::Testing

namespace NuvInstaller::Testing {

// Asks over a new connection, as another program would. Only direct children of the root are
// compared, so a window that a window manager has put into a frame is not found.
bool windowSeenByOthers(unsigned long window) {
  Display* other = XOpenDisplay(nullptr);
  if (!other) return false;
  Window unused, *children = nullptr;
  unsigned int count = 0;
  bool seen = false;
  if (XQueryTree(other, DefaultRootWindow(other), &unused, &unused, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) seen = seen || children[i] == window;
    if (children) XFree(children);
  }
  XCloseDisplay(other);
  return seen;
}

// The result tells that a request was sent, not that the window closed; the program has to act on
// it itself.
bool closeWindowOf(pid_t pid) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  Window root = DefaultRootWindow(display), unused, *children = nullptr;
  unsigned int count = 0;
  bool sent = false;
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  if (XQueryTree(display, root, &unused, &unused, &children, &count)) {
    for (unsigned int i = 0; i < count && !sent; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display, children[i], &attributes) ||
          attributes.map_state != IsViewable)
        continue;
      Atom type;
      int format;
      unsigned long items, left;
      unsigned char* data = nullptr;
      // A window without the property also returns Success, but with no items, so data and the
      // count are checked before the value is read.
      bool ours = XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL,
                                     &type, &format, &items, &left, &data) == Success &&
                  data && items == 1 &&
                  *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(pid);
      if (data) XFree(data);
      if (!ours) continue;
      XEvent event = {};
      event.xclient.type = ClientMessage;
      event.xclient.window = children[i];
      event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
      event.xclient.data.l[1] = CurrentTime;
      // With an empty event mask the event goes to the client that created the window, whatever
      // events it selected.
      XSendEvent(display, children[i], False, NoEventMask, &event);
      sent = true;
    }
    if (children) XFree(children);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return sent;
}

}  // namespace NuvInstaller::Testing
