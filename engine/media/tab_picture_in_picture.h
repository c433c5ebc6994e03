// nc::TabPictureInPicture: the page's picture-in-picture video as its watcher last
// reported it. Kept in the tab's records; reach it with PictureInPictureOf(tab).
#pragma once

#include <string>

#include "engine/base/values.h"
#include "engine/tabs/tab.h"

namespace nc {

struct TabPictureInPicture : TabRecord {
  Json report;        // the watcher's last report, or null
  std::string token;  // names the current picture-in-picture session; new for each one
  int contextId = 0;  // the watcher's execution context
  Json lastSnapshot;  // the last "media.pip.changed" sent, or null
};

inline TabPictureInPicture& PictureInPictureOf(Tab& tab) {
  return tab.records.Get<TabPictureInPicture>();
}

}  // namespace nc
