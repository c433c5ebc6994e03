// The installer's entry: an application without a window of its own until it has
// something to show, whose delegate starts installing as soon as it has launched.
#include <gtk/gtk.h>

#include <memory>

#include "installer/window/delegate.h"
#include "store/main_bundle.h"

int main(int argc, char** argv) {
  // One installer per launch: a second one gets "busy" from the install engine.
  GtkApplication* application = gtk_application_new("app.nuv.Installer", G_APPLICATION_NON_UNIQUE);
  std::unique_ptr<NuvInstaller::Delegate> delegate;
  auto launched = +[](GApplication* app, gpointer data) {
    auto* holder = static_cast<std::unique_ptr<NuvInstaller::Delegate>*>(data);
    *holder = std::make_unique<NuvInstaller::Delegate>(GTK_APPLICATION(app),
                                                       NuvStore::MainBundle::get().path());
    // Runs without a window until it has something to show.
    g_application_hold(app);
    (*holder)->applicationDidFinishLaunching();
  };
  auto reopened = +[](GApplication*, gpointer data) {
    auto* holder = static_cast<std::unique_ptr<NuvInstaller::Delegate>*>(data);
    if (*holder) (*holder)->applicationShouldHandleReopen();
  };
  g_signal_connect(application, "startup", G_CALLBACK(launched), &delegate);
  g_signal_connect(application, "activate", G_CALLBACK(reopened), &delegate);
  int status = g_application_run(G_APPLICATION(application), argc, argv);
  delegate.reset();
  g_object_unref(application);
  return status;
}
