// The owner's event window: with flow control on, every owner event waits here until
// the owner's credit lets it out. Superseded state events are coalesced while they wait,
// and the waiting bytes are bounded by shedding the heaviest tab's sheddable events.
// Replies never pass through this queue.
//
// Pure bookkeeping: no socket and no loop. `nc::Transport` owns one, feeds it events and
// credit frames, and drops the connection when it reports a protocol violation or a
// backlog that nothing can relieve.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "engine/transport/byte_buffer.h"

namespace nc {

class EventQueue {
 public:
  // Bytes of waiting JSON (newlines not counted) above which a tab is shed.
  static constexpr uint64_t kEventBudget = 33554432;
  static constexpr uint64_t kMinWindowBytes = 65536;
  static constexpr uint64_t kMaxWindowBytes = 67108864;
  static constexpr uint64_t kMinWindowCount = 16;
  static constexpr uint64_t kMaxWindowCount = 65536;
  // A coalesced message larger than this is queued separately instead.
  static constexpr size_t kLargestMessage = 4194304;

  // One waiting event. Only its JSON text is kept: the rare merge re-reads the params
  // from it, so a backlog costs its wire size and not a parsed copy beside it.
  struct Waiting {
    std::string tab;                 // the event's "tab" parameter, or empty
    std::optional<std::string> key;  // coalescing key; none for events never coalesced
    std::string json;                // the event's JSON, without the newline
    bool lifecycle = false;          // never shed
  };

  // Statistics kept across connections.
  struct Statistics {
    uint64_t peakOutput = 0;
    uint64_t peakInput = 0;
    uint64_t peakWaiting = 0;
    uint64_t coalesced = 0;
    uint64_t shed = 0;
    uint64_t sent = 0;
    uint64_t creditErrors = 0;
  };

  // Called after one tab's waiting events were shed, with the tab key and the bytes dropped.
  std::function<void(const std::string& tab, uint64_t bytes)> onShed;

  // Applies the "eventWindow" of a "hello"'s params; an absent or invalid window changes
  // nothing. Returns whether flow control is on afterwards.
  bool Hello(const nlohmann::json& params);
  // Applies the value of a credit frame's "flow". Returns false when the frame is
  // malformed: the caller must drop the connection.
  bool Credit(const nlohmann::json& flow);
  // Queues one event (its message and JSON). Returns false when the waiting events are
  // over budget and none can be shed: the caller must drop the connection.
  bool Enqueue(const nlohmann::json& message, std::string json);
  // Appends to `output` every front event that the window allows, each with a newline.
  void Pump(ByteBuffer& output);
  // Drops the sheddable events of the tab with the most sheddable waiting bytes. Returns
  // false when nothing could be dropped.
  bool Shed();
  // Forgets the connection's queue, indexes and window; the statistics stay.
  void Reset();

  // The coalescing key of an event, or none. `merge` tells whether a waiting event with
  // the same key takes the new params over its own instead of being replaced.
  static std::optional<std::string> LatestKey(const std::string& name, const nlohmann::json& params,
                                              bool* merge);
  static bool IsLifecycle(const std::string& name);

  void RaisePeakInput(uint64_t bytes);
  void RaisePeakOutput(uint64_t bytes);

  // The "transport.metrics" dictionary, given the current buffer sizes.
  nlohmann::json Metrics(uint64_t outputBytes, uint64_t inputBytes, uint64_t replyBudget,
                         uint64_t inputBudget) const;

  bool flow() const { return flow_; }
  uint64_t windowBytes() const { return window_bytes_; }
  uint64_t windowCount() const { return window_count_; }
  uint64_t outstandingBytes() const { return outstanding_bytes_; }
  uint64_t outstandingCount() const { return outstanding_count_; }
  uint64_t waitingBytes() const { return waiting_bytes_; }
  const std::deque<Waiting>& waiting() const { return waiting_; }
  const Statistics& statistics() const { return stats_; }

 private:
  bool Coalesce(const std::string& name, const nlohmann::json& params, const std::string& tab,
                const std::string& key, bool merge, const std::string& json);
  void AddTabBytes(const std::string& tab, uint64_t bytes);
  void SubtractTabBytes(const std::string& tab, uint64_t bytes);
  void RaisePeakWaiting();
  void RebuildIndexes();
  bool ShedWhileOverBudget();

  std::deque<Waiting> waiting_;
  uint64_t popped_ = 0;
  std::unordered_map<std::string, uint64_t> latest_;     // coalescing key -> sequence
  std::unordered_map<std::string, uint64_t> barrier_;    // tab -> newest unkeyed sequence
  std::unordered_map<std::string, uint64_t> tab_bytes_;  // tab -> waiting JSON bytes
  uint64_t waiting_bytes_ = 0;
  bool flow_ = false;
  uint64_t window_bytes_ = 0;
  uint64_t window_count_ = 0;
  uint64_t outstanding_bytes_ = 0;
  uint64_t outstanding_count_ = 0;
  Statistics stats_;
};

}  // namespace nc
