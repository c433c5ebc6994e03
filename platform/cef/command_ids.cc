/*
 * Finds a command's number by its exact, case-sensitive name, giving -1 for null or an unlisted
 * name.
 */
#include <cstring>

#include "platform/cef/cef_id_mappers.h"
#include "platform/cef/command_ids.h"

namespace cef::command_ids {

// The header declares the size as 4, so a new row needs that count raised too.
const Named kNamed[] = {
    {"IDC_DEV_TOOLS", kDevTools},
    {"IDC_DEV_TOOLS_CONSOLE", kDevToolsConsole},
    {"IDC_DEV_TOOLS_INSPECT", kDevToolsInspect},
    {"IDC_DEV_TOOLS_TOGGLE", kDevToolsToggle},
};

}  // namespace cef::command_ids

int cef_id_for_command_id_name(const char* name) {
  if (!name) return -1;
  for (const auto& named : cef::command_ids::kNamed) {
    if (std::strcmp(named.name, name) == 0) return named.id;
  }
  return -1;
}
