// The developer tools' part in every tab's life: the relay hears a front-end tab's
// attach, tears down when either tab closes, and sees the DevTools messages of the tabs
// it serves before the routing does.
#pragma once

namespace nc {

// Registers the developer tools with tabs and DevTools (once).
void InstallInspect();

}  // namespace nc
