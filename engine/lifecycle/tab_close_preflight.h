// nc::TabClosePreflight: a tab's close preflight, the beforeunload handshake that asks the
// page whether it may close without closing it. Begun by "tab.close.prepare", decided by
// the page (or by the owner's answer to its beforeunload dialog, or by the watchdog),
// committed by "tabs.close.commit" or cancelled. Kept in the tab's records; reach it with
// ClosePreflightOf(tab).
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/values.h"
#include "engine/tabs/tab.h"

namespace nc {

struct TabClosePreflight : TabRecord {
  std::string owner;               // the owner's token for the attempt; empty: no preflight
  std::string waiting;             // the "tab.close.prepare" waiting for the decision, or empty
  Json record;                     // the last accepted preflight state, or null
  bool approved = false;           // the page approved closing
  bool quitApproval = false;       // approved for a quit: shutdown need not ask the page again
  bool byWatchdog = false;         // the watchdog decided because the page did not answer
  int64_t documentGeneration = 0;  // the tab's document generation when the attempt began
  uint64_t attempt = 0;  // raised by every begin and cancel, so that a late check does nothing
};

inline TabClosePreflight& ClosePreflightOf(Tab& tab) {
  return tab.records.Get<TabClosePreflight>();
}
inline const TabClosePreflight& ClosePreflightOf(const Tab& tab) {
  return tab.records.Get<TabClosePreflight>();
}

}  // namespace nc
