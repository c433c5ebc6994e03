// nc::TabCreation: how a tab came to be, and its creation request until it is answered.
// Set by tab creation (owner-requested) and the browser client (Chromium-made tabs);
// read by the created state, "tab.adopt" and hosting.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct TabCreation {
  std::string opener;                  // tab key of the opener tab, or empty
  std::string creationURL;             // URL a Chromium-made browser was created for
  bool active = true;                  // created in the foreground
  Json source;                         // popup provenance, or null
  Json extension;                      // the extension's report of a tab it made, or null
  bool creationPublished = false;      // "tab.created" was sent for it
  bool blankCreation = false;          // the owner created it without a URL
  bool notificationCreated = false;    // Chromium made it for a notification
  bool clientCreated = true;           // false for a tab Chromium made, until "tab.adopt"
  bool nativeExtensionWindow = false;  // made as a native browser window
  bool documentPiP = false;            // a document picture-in-picture window (from `source`)
  std::string pendingCreate;           // id of the "tab.create" waiting for the browser
};

}  // namespace nc
