/*
 * Turns the browser's developer-tools commands into "page.devToolsCommand" events for the owner,
 * matching them by command name.
 */
#include "engine/inspect/devtools_commands.h"

#include "engine/inspect/tab_inspect.h"
#include "engine/owner/owner.h"
#include "engine/tabs/tab.h"
#include "platform/cef/cef_id_mappers.h"

namespace nc {
namespace {

// The action of a developer-tools command, or null for any other command.
const char* ActionOf(int commandId) {
  static const struct {
    const char* name;
    const char* action;
  } kCommands[] = {
      {"IDC_DEV_TOOLS", "toggle"},
      {"IDC_DEV_TOOLS_TOGGLE", "toggle"},
      {"IDC_DEV_TOOLS_CONSOLE", "console"},
      {"IDC_DEV_TOOLS_INSPECT", "inspect"},
  };
  for (const auto& command : kCommands) {
    // A name the library does not know gives a negative id, which must not match any command.
    int id = cef_id_for_command_id_name(command.name);
    if (id >= 0 && id == commandId) return command.action;
  }
  return nullptr;
}

}  // namespace

bool DevToolsCommands::OnChromeCommand(CefRefPtr<CefBrowser> browser, int commandId,
                                       cef_window_open_disposition_t) {
  const char* action = ActionOf(commandId);
  if (!action) return false;
  Tab* tab = Find(browser);
  if (tab && !tab->internal && !tab->lifecycle.closing && !InspectOf(*tab).devToolsPage)
    Event("page.devToolsCommand", tab, {{"action", action}});
  // Reported as handled even when no event was sent, so that in an internal, closing or front-end
  // tab the browser does not open its own tools.
  return true;
}

}  // namespace nc
