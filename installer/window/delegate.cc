/*
 * Runs the installer as a GTK application. Launching sets up the menu, subscribes to the model and
 * starts the install; scenes then travel through the main queue to sceneChanged(), which decides
 * whether the window shows. Button presses go back to the model through perform(). Quit requests
 * meet in terminate(), which asks applicationShouldTerminate() first and lets a finished install
 * trash its bundle before the application ends.
 */
#include "installer/window/delegate.h"

#include <sys/statvfs.h>

#include "installer/handoff/handoff.h"

namespace NuvInstaller {
namespace {

namespace fs = std::filesystem;

constexpr double kRevealDelay = 2.0;

// GTK reads TRUE as "handled, keep the window", the reverse of windowShouldClose(), hence the
// flip.
gboolean OnCloseRequest(GtkWindow*, gpointer self) {
  return static_cast<Delegate*>(self)->windowShouldClose() ? FALSE : TRUE;
}

// The pair holds the delegate and whether the key is for the primary button. FALSE tells GTK that
// the key was not used, as when the button is hidden.
gboolean OnKey(GtkWidget*, GVariant*, gpointer data) {
  auto* pair = static_cast<std::pair<Delegate*, bool>*>(data);
  InstallerView* view = pair->first->view();
  if (!view) return FALSE;
  return pair->second ? view->activatePrimary() : view->activateSecondary();
}

// The callback action owns the pair and frees it through the deleter. The shortcut takes over
// trigger and action, and the controller takes the shortcut, so nothing is unreferenced here.
void AddKey(GtkShortcutController* controller, const char* key, Delegate* self, bool primary) {
  auto* data = new std::pair<Delegate*, bool>(self, primary);
  GtkShortcutAction* action = gtk_callback_action_new(
      OnKey, data, [](gpointer d) { delete static_cast<std::pair<Delegate*, bool>*>(d); });
  gtk_shortcut_controller_add_shortcut(
      controller, gtk_shortcut_new(gtk_shortcut_trigger_parse_string(key), action));
}

}  // namespace

Delegate::Delegate(GtkApplication* application, fs::path bundle)
    : application_(application), bundle_(std::move(bundle)) {
  installer_ = Installer::make({bundle_, [this] { terminate(); }});
}

// Queued deliveries and the reveal timer hold weak pointers to alive_. These expire once the
// members are destroyed, and the callbacks then return without touching the delegate.
Delegate::~Delegate() {
  *alive_ = false;
  if (window_) gtk_window_destroy(window_);
}

void Delegate::applicationDidFinishLaunching() {
  // The main menu's one item, Quit Installer, on Control-Q.
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) {
                     static_cast<Delegate*>(self)->terminate();
                   }),
                   this);
  g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(quit));
  g_object_unref(quit);
  const char* keys[] = {"<Control>q", nullptr};
  gtk_application_set_accels_for_action(application_, "app.quit", keys);
  GMenu* menu = g_menu_new();
  GMenu* submenu = g_menu_new();
  g_menu_append(submenu, "Quit Installer", "app.quit");
  g_menu_append_submenu(menu, "Installer", G_MENU_MODEL(submenu));
  gtk_application_set_menubar(application_, G_MENU_MODEL(menu));
  g_object_unref(submenu);
  g_object_unref(menu);

  // Scene changes reach the window through the main queue, each new value once.
  std::weak_ptr<bool> alive = alive_;
  // The comparison runs when the queue reaches the scene, not when it is posted: copying, copying,
  // done gives two calls of sceneChanged().
  auto deliver = [this, alive](const Installer::Scene& scene) {
    MainQueue::async([this, alive, scene] {
      if (alive.expired() || watching_ == scene) return;
      watching_ = scene;
      sceneChanged(scene);
    });
  };
  installer_->onSceneChange(deliver);
  // Progress that comes before the view exists is dropped; showWindow() asks the model for the
  // current value when it builds the view.
  installer_->onProgressChange([this](double progress) {
    if (view_) view_->showProgress(progress);
  });
  // Hands on the scene the model is already in. The subscriptions come first, so that changes made
  // by install() are heard too.
  deliver(installer_->scene());
  installer_->install(false);
}

void Delegate::sceneChanged(const Installer::Scene& scene) {
  // Stops the timer of an earlier copying scene, so a copy that ends within the delay does not
  // bring up the window afterwards.
  reveal_.cancel();
  if (view_) view_->show(scene);
  switch (scene.kind) {
    case Installer::Scene::Kind::copying: {
      std::weak_ptr<bool> alive = alive_;
      // The scene is checked again when the timer fires, since the model may have moved on while
      // its new scene still waits in the main queue.
      reveal_.schedule(kRevealDelay, [this, alive] {
        if (!alive.expired() && installer_->scene().kind == Installer::Scene::Kind::copying)
          showWindow();
      });
      break;
    }
    case Installer::Scene::Kind::done:
      if (window_) gtk_widget_set_visible(GTK_WIDGET(window_), FALSE);
      break;
    default:
      showWindow();
  }
}

// Builds the window and view on the first call; later calls present the same window again.
void Delegate::showWindow() {
  if (!window_) {
    GtkWidget* window = gtk_application_window_new(application_);
    window_ = GTK_WINDOW(window);
    gtk_window_set_title(window_, "Install Nuv");
    gtk_window_set_resizable(window_, FALSE);
    gtk_window_set_default_size(window_, 520, 340);
    // No title bar: the content fills the whole window; a close button lies on it.
    GtkWidget* no_titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_visible(no_titlebar, FALSE);
    gtk_window_set_titlebar(window_, no_titlebar);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

    view_ = std::make_unique<InstallerView>(installer_, bundle_ / "Contents/Resources/Mark.png",
                                            [this](ButtonAction action) { perform(action); });
    GtkWidget* overlay = gtk_overlay_new();
    // Dragging the background moves the window.
    GtkWidget* handle = gtk_window_handle_new();
    gtk_window_handle_set_child(GTK_WINDOW_HANDLE(handle), view_->widget());
    gtk_overlay_set_child(GTK_OVERLAY(overlay), handle);
    GtkWidget* controls = gtk_window_controls_new(GTK_PACK_START);
    // Buttons named before the colon belong to the start side, so this gives a close button there
    // and nothing at the end.
    gtk_window_controls_set_decoration_layout(GTK_WINDOW_CONTROLS(controls), "close:");
    gtk_widget_set_halign(controls, GTK_ALIGN_START);
    gtk_widget_set_valign(controls, GTK_ALIGN_START);
    gtk_widget_set_margin_start(controls, 8);
    gtk_widget_set_margin_top(controls, 8);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), controls);
    gtk_window_set_child(window_, overlay);

    GtkEventController* keys = gtk_shortcut_controller_new();
    // With global scope the keys work wherever the focus is in the window.
    gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(keys), GTK_SHORTCUT_SCOPE_GLOBAL);
    AddKey(GTK_SHORTCUT_CONTROLLER(keys), "Return", this, true);
    AddKey(GTK_SHORTCUT_CONTROLLER(keys), "KP_Enter", this, true);
    AddKey(GTK_SHORTCUT_CONTROLLER(keys), "Escape", this, false);
    gtk_widget_add_controller(window, keys);
    g_signal_connect(window, "close-request", G_CALLBACK(OnCloseRequest), this);
    view_->show(installer_->scene());
    view_->showProgress(installer_->progress());
  }
  gtk_window_present(window_);
}

// Only a visible window is brought forward, so opening the installer again early in a copy does
// not reveal it before its time.
void Delegate::applicationShouldHandleReopen() {
  if (window_ && gtk_widget_get_visible(GTK_WIDGET(window_))) showWindow();
}

// While copying, a close request becomes a cancel and the window stays.
bool Delegate::windowShouldClose() {
  if (installer_->scene().kind == Installer::Scene::Kind::copying) {
    installer_->cancel();
    return false;
  }
  terminate();
  return true;
}

// Unlike windowShouldClose(), this also asks installing(): a copying scene with no install running
// does not hold up the quit.
bool Delegate::applicationShouldTerminate() {
  if (installer_->scene().kind == Installer::Scene::Kind::copying && installer_->installing()) {
    installer_->cancel();
    return false;
  }
  return true;
}

void Delegate::applicationWillTerminate() {
  if (installer_->scene().kind == Installer::Scene::Kind::done) trashSpentInstaller(bundle_);
}

// The flag is set only after the check passes, so a quit refused during a copy can be asked for
// again, while the steps below run once.
void Delegate::terminate() {
  if (terminated_ || !applicationShouldTerminate()) return;
  terminated_ = true;
  applicationWillTerminate();
  g_application_quit(G_APPLICATION(application_));
}

void Delegate::perform(ButtonAction action) {
  switch (action) {
    case ButtonAction::restart:
      installer_->restart();
      break;
    case ButtonAction::later:
      installer_->later();
      break;
    case ButtonAction::quit:
      terminate();
      break;
    case ButtonAction::tryAgain:
      installer_->install(false);
      break;
    case ButtonAction::openInstalled:
      installer_->openInstalled();
      break;
    case ButtonAction::cancel:
      installer_->cancel();
      break;
    case ButtonAction::installForMe:
      installer_->install(true);
      break;
  }
}

void trashSpentInstaller(const fs::path& bundle) {
  for (const auto& component : bundle) {
    // macOS runs some downloaded apps from a temporary mount under a folder of this name, which is
    // not where the user keeps the bundle.
    if (component == "AppTranslocation") return;
  }
  struct statvfs volume;
  if (::statvfs(bundle.c_str(), &volume) != 0 || (volume.f_flag & ST_RDONLY)) return;
  if (Handoff::sourceImage()) return;
  GFile* file = g_file_new_for_path(bundle.c_str());
  // No error is collected: if trashing fails, the bundle stays and the quit goes on.
  g_file_trash(file, nullptr, nullptr);
  g_object_unref(file);
}

}  // namespace NuvInstaller
