/*
 * Keeps a GtkButton and its stored action in step: set() fills in both and shows the button,
 * hide() clears the action and takes the button away. A click and a key press both end in
 * activate(), which runs the action only while the button shows.
 */
#include "installer/window/buttons.h"

namespace NuvInstaller {

SceneButton::SceneButton(Look look) : button_(gtk_button_new_with_label("")) {
  gtk_widget_add_css_class(button_, look == Look::pill ? "pill" : "quiet");
  gtk_widget_set_halign(button_, GTK_ALIGN_CENTER);
  // The pill is not focusable: Return reaches it through the window's shortcut.
  if (look == Look::pill) gtk_widget_set_focusable(button_, FALSE);
  gtk_widget_set_focus_on_click(button_, FALSE);
  // GTK keeps a bare pointer to this object, so it must stay at its address as long as the widget
  // can be clicked.
  g_signal_connect(button_, "clicked", G_CALLBACK(Clicked), this);
  gtk_widget_set_visible(button_, FALSE);
}

void SceneButton::set(const std::string& title, std::function<void()> action) {
  gtk_button_set_label(GTK_BUTTON(button_), title.c_str());
  action_ = std::move(action);
  gtk_widget_set_visible(button_, TRUE);
}

void SceneButton::hide() {
  action_ = nullptr;
  gtk_widget_set_visible(button_, FALSE);
}

bool SceneButton::activate() {
  if (!action_ || !gtk_widget_get_visible(button_)) return false;
  // The action may change the scene, and with it this button.
  std::function<void()> action = action_;
  // Runs the copy, because a set() or hide() inside the call replaces action_ while it would still
  // be executing.
  action();
  return true;
}

void SceneButton::Clicked(GtkButton*, gpointer self) {
  static_cast<SceneButton*>(self)->activate();
}

const char* buttonStyles() {
  return R"CSS(
button.pill {
  background: white;
  background-image: none;
  border: none;
  box-shadow: none;
  border-radius: 10px;
  min-height: 36px;
  padding: 0 20px;
  color: rgb(20, 20, 20);
  font-size: 13px;
  font-weight: 600;
}
button.quiet {
  background: none;
  border: none;
  box-shadow: none;
  padding: 0 4px;
  min-height: 16px;
  color: rgba(255, 255, 255, 0.6);
  font-size: 12px;
  font-weight: 400;
}
)CSS";
}

}  // namespace NuvInstaller
