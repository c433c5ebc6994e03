// nc::TabLifecycle: where the tab stands between open and gone, as the tab gate, the
// transport's shed hook and "tab.state" see it.
#pragma once

namespace nc {

struct TabLifecycle {
  bool closing = false;  // closing was requested; the tab gate refuses it
  bool discarded = false;
  bool discarding = false;   // a discard is ending the renderer: its end is not a crash
  bool frozen = false;       // cleared when the tab is shown
  bool shedPending = false;  // its waiting events were shed; a further shed waits
};

}  // namespace nc
