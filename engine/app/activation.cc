#include "engine/app/activation.h"

#include "platform/appkit/application.h"
#include "platform/appkit/window.h"
#include "platform/base/log.h"

namespace nc {
namespace {

bool IsPanel(const NSWindow& window) {
  return window.className() == "NSSavePanel" || window.className() == "NSOpenPanel";
}

}  // namespace

bool ShowsOwnWindow() {
  for (const auto& window : NSApplication::shared().windows()) {
    // A panel counts even before it is on screen: it is about to be.
    if (IsPanel(*window)) return true;
    if (window->isVisible() && window->alphaValue() > 0 && !window->ignoresMouseEvents()) {
      return true;
    }
  }
  return false;
}

bool ActivationAllowed(const char* request) {
  if (ShowsOwnWindow()) return true;
  base::Trace(base::Channel::kProbe, "NuvCore activation refused: %s", request);
  return false;
}

void HandActivationBack(const char* reason, const std::function<bool()>& activateOwner) {
  NSApplication& application = NSApplication::shared();
  if (!application.isActive() || ShowsOwnWindow()) {
    if (application.isActive()) {
      base::Trace(base::Channel::kProbe, "NuvCore activation stays: %s, a window of its own is up",
                  reason);
    }
    return;
  }
  base::Trace(base::Channel::kProbe, "NuvCore activation back to Nuv: %s", reason);
  activateOwner();
  // Whether or not the owner came forward, the engine is not the front application.
  application.setActive(false);
}

}  // namespace nc
