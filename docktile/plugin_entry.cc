// The plug-in library's entry: the dock calls NuvDockTile_init to make the principal
// class. The plug-in's bundle is found from where this library was loaded.
#include <dlfcn.h>

#include "docktile/nuv_dock_tile.h"

extern "C" __attribute__((visibility("default"))) void NuvDockTile_init(
    std::shared_ptr<desktop::DockTilePlugIn>* made) {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&NuvDockTile_init), &info) || !info.dli_fname) return;
  // <bundle>/Contents/MacOS/<library>
  std::filesystem::path bundle =
      std::filesystem::path(info.dli_fname).parent_path().parent_path().parent_path();
  *made = std::make_shared<NuvDockTile>(bundle, desktop::DistributedNotificationCenter::shared(),
                                        desktop::DesktopAppearance::shared());
}
