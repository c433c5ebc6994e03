// The content blocker's counters per browser and the set of popup browsers, shared by
// the IO thread's request check and the main thread behind one lock. Nothing else runs
// while the lock is held.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nc {

struct ShieldCount {
  uint32_t blocked = 0;  // requests the blocker cancelled
  uint32_t spared = 0;   // requests a block rule matched and an allow rule spared
  bool mainFrameBlocked = false;
  std::vector<std::string> samples;  // the start of each blocked URL, the first 64
};

constexpr size_t kShieldSamples = 64;
constexpr size_t kShieldSampleBytes = 256;

// Counts one blocked request of the browser (a main-frame one sets the mark).
void CountBlocked(int browserId, std::string_view url, bool mainFrame);
// Counts one request an allow rule spared.
void CountSpared(int browserId);
// The browser's counters; zero ones without an entry.
ShieldCount StatisticsOf(int browserId);
// Forgets the browser's counters (a new main-frame navigation).
void EraseStatistics(int browserId);
// Whether the mark was set; clears it.
bool TakeMainFrameBlocked(int browserId);
// Clears the mark (made when missing).
void ClearMainFrameBlocked(int browserId);

void SetPopupBrowser(int browserId, bool popup);
bool IsPopupBrowser(int browserId);

// Empties both tables (engine teardown and tests).
void ClearBlockStatistics();

}  // namespace nc
