// The page-hooks world: an isolated world of the engine's own in each page's main frame,
// where the select and text-input watchers run and report through their bindings. The
// page can neither see the world nor call its bindings.
#pragma once

#include <string>

namespace nc {

constexpr const char* kPageHooksWorld = "__nuv_hooks";

struct Tab;

// Installs the watchers in the tab's current document and, before any page script, in
// every later one (once, when the tab is attached).
void InstallPageWatchers(Tab& tab);

}  // namespace nc
