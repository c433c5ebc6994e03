// DevTools' part in every tab's life: it observes a bound tab's DevTools messages,
// enables the page domain once the tab is attached, and fails the commands still
// waiting when the renderer ends or the browser closes.
#pragma once

namespace nc {

// Registers DevTools with tabs (once).
void InstallDevTools();

}  // namespace nc
