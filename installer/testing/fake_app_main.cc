// The app that the installer's tests put in their payloads. It appends what it was
// started with to "opened.log" beside its bundle, shows a window when a display is
// there, and runs until it is asked to quit (SIGTERM) or a minute passed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

extern char** environ;

namespace {

volatile sig_atomic_t quit = 0;

void Quit(int) { quit = 1; }

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
  std::filesystem::path bundle = program.parent_path().parent_path().parent_path();
  {
    std::ofstream log(bundle.parent_path() / "opened.log", std::ios::app);
    log << "pid=" << ::getpid() << " bundle=" << bundle.filename().string() << " args=";
    for (int i = 1; i < argc; ++i) log << (i > 1 ? " " : "") << argv[i];
    log << " env=";
    for (char** variable = environ; *variable; ++variable) {
      if (std::strncmp(*variable, "NUV_", 4) == 0) log << *variable << ";";
    }
    log << "\n";
  }
  signal(SIGTERM, Quit);
  Display* display = std::getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr;
  if (display) {
    Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 100, 400, 300, 0, 0, 0);
    XClassHint hint = {const_cast<char*>("nuv"), const_cast<char*>("Nuv")};
    XSetClassHint(display, window, &hint);
    unsigned long pid = static_cast<unsigned long>(::getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XMapWindow(display, window);
    XSync(display, False);
  }
  for (int tick = 0; tick < 600 && !quit; ++tick) ::usleep(100000);
  if (display) XCloseDisplay(display);
  return 0;
}
