// The Dock tile plug-in protocol.
//
// An app names its plug-in in its Info.plist ("NSDockTilePlugIn": the name of a bundle
// in its Contents/PlugIns folder). The plug-in bundle's program is a shared library, and
// its Info.plist names the principal class ("NSPrincipalClass"). The library exports
// the C function "<principal class>_init", which makes one object of that class. The
// dock hands the object the app's tile after loading it, and none before it lets go.
// Everything runs on the dock's main queue.
//
// A plug-in calls the dock's own copies of this folder and of the dispatch queues: it
// is linked without them, and the dock exports them.
#pragma once

#include <memory>

#include "platform/desktop/dock_tile.h"

namespace desktop {

class DockTilePlugIn {
 public:
  virtual ~DockTilePlugIn() = default;
  virtual void setDockTile(std::shared_ptr<DockTile> tile) = 0;
};

// The type of "<principal class>_init": stores a new object of the class in `made`.
using DockTilePlugInInit = void (*)(std::shared_ptr<DockTilePlugIn>* made);

}  // namespace desktop
