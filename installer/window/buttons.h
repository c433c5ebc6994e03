// The installer window's two button looks: PillButton, a white pill that answers
// Return, and QuietButton, a plain dimmed label that answers Escape.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace NuvInstaller {

// A button whose title and action change with the scene.
class SceneButton {
 public:
  enum class Look { pill, quiet };
  explicit SceneButton(Look look);

  GtkWidget* widget() const { return button_; }
  // Shows the button with a title and action, or hides it.
  void set(const std::string& title, std::function<void()> action);
  void hide();
  // Runs the action of a visible button (its key or a click).
  bool activate();

 private:
  static void Clicked(GtkButton*, gpointer self);
  GtkWidget* button_;
  std::function<void()> action_;
};

// The looks, as one style sheet for the whole window.
const char* buttonStyles();

}  // namespace NuvInstaller
