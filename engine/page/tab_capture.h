// nc::TabCapture: what capture keeps per tab: whether a snapshot showed the hidden page
// for itself (and must hide it again when the last snapshot ends), and the pending find
// in page, and the page's prints. Kept in the tab's records; reach it with CaptureOf(tab).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "engine/tabs/tab.h"

namespace nc {

struct TabCapture : TabRecord {
  bool shownForSnapshot = false;
  // The "page.find" waiting for its final count, the text it looks for, the search it
  // belongs to (-1 until the first result names it), the last search answered, the
  // searches started so far and the active match of the last answer.
  std::string findRequest;
  std::string findText;
  int32_t findIdentifier = -1;
  int32_t lastAnsweredFind = 0;
  int32_t findSearches = 0;
  int32_t findOrdinal = 0;
  // Chromium prints a page for one print command at a time and leaves the commands that
  // overlap it unanswered: while one runs, further "page.printPDF" requests (id, params)
  // wait here in order.
  bool printing = false;
  std::deque<std::pair<std::string, Json>> waitingPrints;
};

inline TabCapture& CaptureOf(Tab& tab) { return tab.records.Get<TabCapture>(); }

}  // namespace nc
