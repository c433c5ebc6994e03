/*
 * Hands out slot numbers from one process-wide counter, starting at 0.
 */
#include "engine/tabs/tab_records.h"

namespace nc {

size_t TabRecords::NextSlot() {
  static size_t count = 0;
  return count++;
}

}  // namespace nc
