#include "engine/application/activation.h"

#include <cstdio>
#include <cstdlib>

#include "platform/appkit/application.h"
#include "platform/appkit/window.h"

namespace nc {
namespace {

bool Probing() {
  const char* probe = std::getenv("NUV_PROBE");
  return probe && *probe;
}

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
  if (Probing()) std::fprintf(stderr, "NuvCore activation refused: %s\n", request);
  return false;
}

void HandActivationBack(const char* reason, const std::function<bool()>& activateOwner) {
  NSApplication& application = NSApplication::shared();
  if (!application.isActive() || ShowsOwnWindow()) {
    if (Probing() && application.isActive()) {
      std::fprintf(stderr, "NuvCore activation stays: %s, a window of its own is up\n", reason);
    }
    return;
  }
  if (Probing()) std::fprintf(stderr, "NuvCore activation back to Nuv: %s\n", reason);
  activateOwner();
  // Whether or not the owner came forward, the engine is not the front application.
  application.setActive(false);
}

}  // namespace nc
