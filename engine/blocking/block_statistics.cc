/*
 * Keeps two tables behind one mutex: counters with sampled URLs by browser id, and the ids marked
 * as popups. Results leave by value, so no reference into a table outlives the lock. CountBlocked
 * sets the main-frame mark and TakeMainFrameBlocked tests and clears it in one locked step, so one
 * blocked page is reported once. EraseStatistics drops a browser's counters together with its mark
 * but leaves the popup set alone.
 */
#include "engine/blocking/block_statistics.h"

#include <map>
#include <mutex>
#include <set>

namespace nc {
namespace {

std::mutex statisticsLock;
std::map<int, ShieldCount> statistics;
std::set<int> popupBrowsers;

// The first `limit` bytes of `text`, cut back to a whole UTF-8 character so that the
// sample stays valid text for the owner's JSON.
std::string Prefix(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // text[end] is the first byte dropped. If it is a continuation byte, the cut splits a character,
  // so `end` moves back to that character's lead byte. With limit 256 and a three-byte character
  // at 255 to 257, `end` becomes 255 and the whole character goes.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

}  // namespace

void CountBlocked(int browserId, std::string_view url, bool mainFrame) {
  std::string sample = Prefix(url, kShieldSampleBytes);
  std::lock_guard<std::mutex> lock(statisticsLock);
  ShieldCount& count = statistics[browserId];
  ++count.blocked;
  if (mainFrame) count.mainFrameBlocked = true;
  // Once 64 samples are kept, later URLs only raise the count; repeated URLs take a place each.
  if (count.samples.size() < kShieldSamples) count.samples.push_back(std::move(sample));
}

void CountSpared(int browserId) {
  std::lock_guard<std::mutex> lock(statisticsLock);
  ++statistics[browserId].spared;
}

ShieldCount StatisticsOf(int browserId) {
  std::lock_guard<std::mutex> lock(statisticsLock);
  auto it = statistics.find(browserId);
  return it == statistics.end() ? ShieldCount() : it->second;
}

void EraseStatistics(int browserId) {
  std::lock_guard<std::mutex> lock(statisticsLock);
  statistics.erase(browserId);
}

bool TakeMainFrameBlocked(int browserId) {
  std::lock_guard<std::mutex> lock(statisticsLock);
  auto it = statistics.find(browserId);
  if (it == statistics.end() || !it->second.mainFrameBlocked) return false;
  it->second.mainFrameBlocked = false;
  return true;
}

void ClearMainFrameBlocked(int browserId) {
  std::lock_guard<std::mutex> lock(statisticsLock);
  statistics[browserId].mainFrameBlocked = false;
}

void SetPopupBrowser(int browserId, bool popup) {
  std::lock_guard<std::mutex> lock(statisticsLock);
  if (popup) {
    popupBrowsers.insert(browserId);
  } else {
    popupBrowsers.erase(browserId);
  }
}

bool IsPopupBrowser(int browserId) {
  std::lock_guard<std::mutex> lock(statisticsLock);
  return popupBrowsers.count(browserId) > 0;
}

void ClearBlockStatistics() {
  std::lock_guard<std::mutex> lock(statisticsLock);
  statistics.clear();
  popupBrowsers.clear();
}

}  // namespace nc
