/*
 * Settles a parked page menu with the owner's answer: the request id must match, and the chosen
 * command runs only if that menu allowed it.
 */
#include "engine/menus/menu_requests.h"

#include <cmath>
#include <limits>
#include <optional>

#include "engine/menus/tab_menu.h"
#include "engine/owner/reply.h"

namespace nc {
namespace {

// The integer value of a numeric "command", or none.
std::optional<int> CommandOf(const Json& params) {
  auto command = params.find("command");
  if (command == params.end() || !command->is_number()) return std::nullopt;
  double value = std::trunc(command->get<double>());
  // Checked before the cast, which is undefined for a double outside int's range. Fractions were
  // cut already, so 12.9 gives 12.
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
    return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

void MenuReply(Tab& tab, const Json& params, const std::string& id) {
  std::optional<PageMenu>& open = MenuOf(tab).open;
  if (!open || open->request != S(params, "request")) {
    ReplyError(id, "No matching page menu");
    return;
  }
  PageMenu menu = std::move(*open);
  // The record is emptied before the callback runs, so a repeated reply finds no menu.
  open.reset();
  std::optional<int> command = CommandOf(params);
  // A missing or forbidden command still closes the menu, through Cancel.
  bool runs = command && menu.allowed.count(*command) > 0;
  Reply(id, {{"ran", runs}});
  if (runs) {
    menu.callback->Continue(*command, 0);
  } else {
    menu.callback->Cancel();
  }
}

}  // namespace nc
