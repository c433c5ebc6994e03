#include "engine/inspect/frontend_script.h"

#include "engine/inspect/frontend_script.js.h"

namespace nc {
namespace {

// Runs only in the top frame of a front-end document. Each global is turned into an
// accessor so that an object the front end assigns later is seeded or hooked the same way.
// TAB_ID in the script stands for the inspected extension tab's id.
constexpr const char* kScript = kFrontendScriptJs;

}  // namespace

std::string FrontEndScript(int extensionTabId) {
  std::string script = kScript;
  const std::string marker = "TAB_ID";
  script.replace(script.find(marker), marker.size(), std::to_string(extensionTabId));
  return script;
}

}  // namespace nc
