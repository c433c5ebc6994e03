// The poll tick: the engine's heartbeat. One repeating main-queue timer polls the owner
// socket, ends owner requests whose time is up, keeps the request clock and paces itself:
// 0.1 s while anything is busy, 1.0 s when idle.
#pragma once

#include <cstdint>
#include <string>

namespace nc {

struct PollCounters {
  uint64_t ticks = 0;
  uint64_t fastTicks = 0;
  uint64_t windowNotifications = 0;
  uint64_t hurries = 0;
};

// What the poll tick has done since the process started ("window.poll" reports it).
const PollCounters& PollTickCounters();

// Starts the timer (0.1 s, tolerance 0.02 s).
void StartPollTick();
// Stops and drops the timer.
void StopPollTick();
// Runs one tick now (also what the timer runs).
void PollTick();
// Brings the next tick forward and keeps the fast period for 2 s.
void PollHurry();
// Why the engine is busy, or "" when idle.
std::string PollBusyReason();

}  // namespace nc
