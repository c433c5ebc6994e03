// The installer as an application: it starts with no window, begins installing at once
// and shows its single window only when the user has something to see (an install
// that takes longer than 2 s, a question or a problem). When the install ends well the
// window goes away, the installed app opens and the installer quits, ejecting its disk
// image and, when it was copied out of the image, moving itself to the Trash.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "installer/base/main_queue.h"
#include "installer/model/installer.h"
#include "installer/window/installer_view.h"

namespace NuvInstaller {

class Delegate {
 public:
  // `bundle` is the installer's own bundle.
  Delegate(GtkApplication* application, std::filesystem::path bundle);
  ~Delegate();

  // Application events.
  void applicationDidFinishLaunching();
  void applicationShouldHandleReopen();
  // True to end now; false refuses the quit (a running install is canceled instead).
  bool applicationShouldTerminate();
  void applicationWillTerminate();
  // Window event: true lets the window close.
  bool windowShouldClose();

  void sceneChanged(const Installer::Scene& scene);
  void showWindow();
  // Asks the application to quit (Quit Installer, Close, and the model's quits).
  void terminate();

  Installer& installer() { return *installer_; }
  GtkWindow* window() const { return window_; }
  InstallerView* view() const { return view_.get(); }

 private:
  void perform(ButtonAction action);

  GtkApplication* application_;
  std::filesystem::path bundle_;
  std::shared_ptr<Installer> installer_;
  GtkWindow* window_ = nullptr;
  std::unique_ptr<InstallerView> view_;
  std::optional<Installer::Scene> watching_;  // the last scene handed on
  MainQueue::Delayed reveal_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool terminated_ = false;
};

// Moves the installer bundle to the Trash unless it runs from its disk image, a
// read-only volume or a translocation folder.
void trashSpentInstaller(const std::filesystem::path& bundle);

}  // namespace NuvInstaller
