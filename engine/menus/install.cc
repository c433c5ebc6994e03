/*
 * Connects the context-menu handler to the browser client and has a closing browser's parked menu
 * cancelled.
 */
#include "engine/menus/install.h"

#include "engine/menus/context_menus.h"
#include "engine/menus/tab_menu.h"
#include "engine/tabs/client_handlers.h"
#include "engine/tabs/tab_observer.h"

namespace nc {
namespace {

class MenuTabObserver : public TabObserver {
 public:
  void OnBrowserClosing(int, Tab* tab) override {
    if (tab) CancelPageMenu(*tab);
  }
};

}  // namespace

void InstallMenus() {
  // Static, so the pointer registered below outlives this call.
  static MenuTabObserver observer;
  AddTabObserver(&observer);
  RegisteredClientHandlers().contextMenu = new ContextMenus();
}

}  // namespace nc
