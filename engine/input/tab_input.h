// nc::TabInput: a tab's input state: the key queue that keeps synthesized key and text
// input in the order the owner sent it, the text being composed, the pointer's last
// point and the page-zoom cache used to turn owner points into page points. Kept in the
// tab's records; reach it with InputOf(tab).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "engine/input/key_queue.h"
#include "engine/tabs/tab.h"

namespace nc {

// The zoom factor last read from the page, valid for one document and zoom level.
struct ZoomCache {
  double factor = 0;       // 0 while unset
  int64_t generation = 0;  // document generation the factor belongs to
  double level = 0;        // the browser's zoom level when it was read
  int64_t pendingGeneration = 0;
  int32_t pendingCount = 0;  // layout-metrics queries outstanding for pendingGeneration
  bool invalid = false;      // a pinch gesture changed the scale: always ask again
};

struct TabInput : TabRecord {
  std::deque<std::shared_ptr<QueuedKeyboardEvent>> keyQueue;  // in posting order
  uint64_t lastStamp = 0;                                     // stamp of the newest queued event
  bool pumping = false;     // the queue is being posted (re-entrant calls return)
  std::string composition;  // marked text of the last "compose", until committed
  double lastPointerX = 0;  // last pointer point, in owner view coordinates
  double lastPointerY = 0;
  bool pointerSeen = false;
  // The page holds the pointer lock; its mouse input then goes to a virtual pointer, in
  // owner view coordinates, that the owner's movement moves.
  bool pointerLocked = false;
  double lockedX = 0;
  double lockedY = 0;
  ZoomCache zoom;
};

inline TabInput& InputOf(Tab& tab) { return tab.records.Get<TabInput>(); }
inline const TabInput& InputOf(const Tab& tab) { return tab.records.Get<TabInput>(); }

}  // namespace nc
