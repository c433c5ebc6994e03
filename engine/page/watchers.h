// The page-hooks world: an isolated world of the engine's own in each page's main frame,
// where the select, text-input and print watchers run and report through their bindings. The
// page can neither see the world nor call its bindings.
#pragma once

#include <string>

namespace nc {

constexpr const char* kPageHooksWorld = "__nuv_hooks";

struct Tab;

// Installs the watchers in the tab's current document and, before any page script, in
// every later one (once, when the tab is attached).
void InstallPageWatchers(Tab& tab);
// The print wrapper in the page's own world and the print watcher in the page-hooks
// world (print_requests.h); part of InstallPageWatchers.
void InstallPrintWatchers(Tab& tab);

}  // namespace nc
