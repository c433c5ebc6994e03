// Context menus at start-up: the client's context-menu callback and the tab observer that
// cancels a closing tab's menu.
#pragma once

namespace nc {

void InstallMenus();

}  // namespace nc
