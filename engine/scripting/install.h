// Page scripting's part in every tab's life: it hears every DevTools session of a tab
// (script sessions and contexts), makes the top session scripted after each agent attach,
// and installs the theme observer when a page finished loading.
#pragma once

namespace nc {

struct Tab;

// Registers scripting with tabs and DevTools (once).
void InstallScripting();

// The poll tick's theme step for one tab: tries the theme observer when it is due.
void ThemeUpkeep(Tab& tab);

// True when the tab waits for a theme report the poll tick will try again soon.
bool ThemeBusy(const Tab& tab);

}  // namespace nc
