// nc::TabRenderer: the renderer process behind a tab's page, from the renderer reports;
// ending a renderer checks it against this identity.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace nc {

struct TabRenderer {
  pid_t rendererPid = 0;
  int64_t rendererStart = 0;  // renderer start time, microseconds since 1970
  bool rendererGone = false;  // the renderer ended; cleared at the next main-frame load
  bool audible = false;       // the browser hears the tab make sound
};

}  // namespace nc
