// The small app that end-to-end tests install, update and relaunch. It lives in a
// test bundle's executable folder, so the update module sees that bundle as the app.
//
//   (no argument)          report "<build> <environment keys>" into $NUV_HISTORY/opened-<pid>,
//                          and a second line with the startup id when it got one; on a
//                          display, then show one window until asked to quit (SIGTERM)
//   sleep                  run until killed
//   stage                  fetch the feed and stage the release for the next relaunch
//   install-tampered       install the release in place, changing the verified app
//                          just before the swap
//   relaunch BUILD REOPEN BEHIND   start the relaunch helper (BUILD 0: no install)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "installer/testing/xvfb.h"
#include "updater/relaunch/relaunch.h"
#include "updater/swap.h"
#include "updater/update.h"

using namespace NuvUpdate;

namespace {

volatile sig_atomic_t quit = 0;

// Shows one top-level window that names this process, until SIGTERM or a minute passed.
// A busy Xvfb now and then loses a fresh client's first window: it is made again until
// another client sees it.
void ShowWindow() {
  signal(SIGTERM, [](int) { quit = 1; });
  Display* display = nullptr;
  for (int attempt = 0; attempt < 20 && !display; ++attempt) {
    display = XOpenDisplay(nullptr);
    if (!display) return;
    Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 100, 400, 300, 0, 0, 0);
    unsigned long pid = static_cast<unsigned long>(::getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XMapWindow(display, window);
    XSync(display, False);
    ::usleep(100000);
    if (!NuvInstaller::Testing::windowSeenByOthers(window)) {
      XCloseDisplay(display);
      display = nullptr;
    }
  }
  if (!display) return;
  for (int tick = 0; tick < 600 && !quit; ++tick) ::usleep(100000);
  XCloseDisplay(display);
}

int Report() {
  const char* history = std::getenv("NUV_HISTORY");
  if (!history) return 3;
  {
    std::ofstream out(std::string(history) + "/opened-" + std::to_string(::getpid()));
    out << Update::build();
    for (const auto& [key, value] : Relaunch::currentEnvironment()) out << " " << key;
    out << "\n";
    if (const char* startup = std::getenv("DESKTOP_STARTUP_ID")) out << startup << "\n";
  }
  if (std::getenv("DISPLAY")) ShowWindow();
  return 0;
}

std::optional<Update::Release> Release() {
  Update::FetchResult result = Update::fetch(std::nullopt, false);
  if (!result.release) std::fprintf(stderr, "no release\n");
  return result.release;
}

int Run(const std::function<void()>& body) {
  try {
    body();
    std::printf("ok\n");
    return 0;
  } catch (const Swap::Refused& refused) {
    std::printf("%s\n", refused.rawValue());
    std::fprintf(stderr, "%s\n", refused.what());
  } catch (const std::exception& error) {
    std::printf("error\n");
    std::fprintf(stderr, "%s\n", error.what());
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command.empty()) return Report();
  if (command == "sleep") {
    while (true) ::pause();
  }
  if (command == "stage") {
    auto release = Release();
    if (!release) return 1;
    return Run([&] {
      Swap::install(*release, std::nullopt, false, /*deferUntilExit=*/true, [] { return true; });
    });
  }
  if (command == "install-tampered") {
    auto release = Release();
    if (!release) return 1;
    return Run([&] {
      Swap::install(*release, std::nullopt, false, false, [] {
        // Change the verified app in the scratch folder beside the app.
        for (const auto& entry :
             std::filesystem::directory_iterator(Swap::target().parent_path())) {
          if (entry.path().filename().string().rfind(".nuv-update-", 0) != 0) continue;
          for (const auto& app : std::filesystem::directory_iterator(entry.path() / "unpacked")) {
            std::ofstream(app.path() / "Contents/Resources/build.txt") << "tampered";
          }
        }
        return true;
      });
    });
  }
  if (command == "relaunch" && argc == 5) {
    int64_t build = std::atoll(argv[2]);
    return Run([&] {
      Relaunch::start(Swap::target(), std::string(argv[4]) == "1",
                      build > 0 ? std::optional<int64_t>(build) : std::nullopt,
                      std::string(argv[3]) == "1");
    });
  }
  return 2;
}
