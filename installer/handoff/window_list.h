// The window server's list of on-screen windows (the X server's, front to back), and
// the two questions the installer asks of it: where the disk image's file-manager
// window is, and when an opened app has shown its first window.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace NuvInstaller {

struct WindowInfo {
  std::string ownerName;                       // the window's class (WM_CLASS)
  pid_t ownerPID = 0;                          // _NET_WM_PID; 0 when the window does not say
  int layer = 0;                               // 0 for normal application windows
  double alpha = 1;                            // _NET_WM_WINDOW_OPACITY
  double x = 0, y = 0, width = 0, height = 0;  // in root-window coordinates
};

// The class of the file manager whose window shows a mounted disk image.
inline constexpr char kFileManagerName[] = "org.gnome.Nautilus";

// The viewable windows of the display in $DISPLAY, front to back; empty without one.
std::vector<WindowInfo> onScreenWindows();

// The image's file-manager window among `windows`: "x,y,width,height" or none.
std::optional<std::string> finderWindowFrame(const std::vector<WindowInfo>& windows);
std::optional<std::string> finderWindowFrame();

// Calls `completion` once on the main queue: 0.9 s after a normal, visible window of
// `pid` is on screen, or at once when `timeout` seconds passed without one.
void waitForWindow(pid_t pid, double timeout, std::function<void()> completion);

}  // namespace NuvInstaller
