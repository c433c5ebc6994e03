// The script put into every developer-tools front-end document before its own scripts:
// it tells the front end which extension tab it inspects and routes the front end's file
// saves and appends to the engine through the "nuvDevToolsFile" binding.
#pragma once

#include <string>

namespace nc {

std::string FrontEndScript(int extensionTabId);

}  // namespace nc
