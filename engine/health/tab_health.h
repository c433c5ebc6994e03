// nc::TabHealth: the renderer health probe of one tab, kept in the tab's records (reach
// it with HealthOf(tab)). A probe is armed by the owner's input, pinged from the poll
// tick and answered by the page's renderer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "engine/tabs/tab.h"

namespace nc {

struct TabHealth : TabRecord {
  std::string healthToken;    // the pending probe's token; "" when no probe is out
  std::string healthFrame;    // the main frame the probe belongs to
  pid_t healthPid = 0;        // the renderer at arming
  double healthDeadline = 0;  // system uptime at which the ping is due
  double pongDeadline = 0;    // system uptime by which the pong must have come
  bool sent = false;          // the ping went out
  bool unresponsive = false;  // "page.responsive" false was reported
  bool again = false;         // input arrived while the ping was out
  uint64_t pings = 0;
  uint64_t pongs = 0;
};

inline TabHealth& HealthOf(Tab& tab) { return tab.records.Get<TabHealth>(); }
inline const TabHealth& HealthOf(const Tab& tab) { return tab.records.Get<TabHealth>(); }

}  // namespace nc
