// Reopening the app in front of other windows or behind them, on an X display.
//
// The desktop's launch convention: the launcher hands the app a startup id
// (DESKTOP_STARTUP_ID) whose "_TIME<t>" suffix is the X server time of the user's request.
// A window manager focuses the app's first window only when that time is later than the
// user's last action elsewhere; "_TIME0" means "do not focus when mapped". In front, the
// helper also activates the app's first window itself, as a launcher does where no window
// manager follows the convention: the window manager is asked (_NET_ACTIVE_WINDOW), and the
// input focus is set directly when none answers. Behind, nothing is activated.
//
// Without a display (no DISPLAY, or it cannot be reached) there is nothing to show in
// front or behind, and the app opens as it always does.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace NuvUpdate::Relaunch {

// The variables of the display session that the helper and the reopened app are shown in.
inline constexpr std::string_view displayKeys[] = {"DISPLAY", "XAUTHORITY"};
// How long the helper waits for the reopened app's first window to activate it.
inline constexpr std::chrono::seconds windowWait{10};

// `environment` reduced to displayKeys.
std::map<std::string, std::string> displayEnvironment(
    const std::map<std::string, std::string>& environment);

class DisplayLaunch {
 public:
  // The display named by this process's DISPLAY; null when there is none to reach.
  static std::unique_ptr<DisplayLaunch> connect();
  ~DisplayLaunch();
  DisplayLaunch(const DisplayLaunch&) = delete;
  DisplayLaunch& operator=(const DisplayLaunch&) = delete;

  // The startup id to hand an app opened now: the server's current time in front,
  // "_TIME0" behind.
  std::string startupId(bool behind);
  // Activates the first viewable top-level window of process `pid` once it shows, waiting
  // at most `wait`; false when none showed.
  bool activate(pid_t pid, std::chrono::milliseconds wait);

 private:
  explicit DisplayLaunch(void* display) : display_(display) {}
  unsigned long serverTime();

  void* display_;
};

}  // namespace NuvUpdate::Relaunch
