// The installer window's content: the mark and name, the scene's title and detail, the
// progress bar while copying and the scene's buttons, on a near-black background,
// 520 × 340 points. It follows the model's scene and progress.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "installer/model/installer.h"
#include "installer/window/buttons.h"
#include "installer/window/scene_texts.h"

namespace NuvInstaller {

class InstallerView {
 public:
  // `perform` runs a button's action; `mark` is the product mark's image file.
  InstallerView(std::shared_ptr<Installer> installer, const std::filesystem::path& mark,
                std::function<void(ButtonAction)> perform);

  GtkWidget* widget() const { return root_; }
  // The Return and Escape keys of the window.
  bool activatePrimary() { return primary_.activate(); }
  bool activateSecondary() { return secondary_.activate(); }

  void show(const Installer::Scene& scene);
  void showProgress(double progress);

  SceneButton& primary() { return primary_; }
  SceneButton& secondary() { return secondary_; }
  GtkWidget* title() const { return title_; }
  GtkWidget* progressBar() const { return progress_; }

 private:
  std::shared_ptr<Installer> installer_;
  std::function<void(ButtonAction)> perform_;
  GtkWidget* root_;
  GtkWidget* title_;
  GtkWidget* detail_;
  GtkWidget* progress_;
  SceneButton primary_{SceneButton::Look::pill};
  SceneButton secondary_{SceneButton::Look::quiet};
};

// The style sheet of the view and its buttons, installed once per display.
void installInstallerStyles();

}  // namespace NuvInstaller
