// One logging facility for the engine, the browser layer and the programs beside them.
//
// Every line goes to standard error in one write, so lines from several threads never
// interleave. Messages keep their exact text: the facility adds no prefix of its own,
// because several messages are read by people and tools as they stand.
//
// Levels: errors and warnings are always written; info lines are written unless
// NUV_LOG_LEVEL is "warning" or "error". Trace channels are off unless their own
// environment switch is set (NUV_PROBE: set and not empty). Every switch is read once, at
// first use.
#pragma once

#include <cstdarg>

namespace base {

enum class Level { kError, kWarning, kInfo };

// The trace channels and the environment switch that turns each on.
enum class Channel {
  kTiming,  // NUV_CEF_TRACE_TIMING: timing marks of start-up and page loads
  kCdp,     // NUV_CEF_TRACE_CDP: owner requests, replies and DevTools traffic of the engine
  kPipe,    // NUV_CEF_TRACE_PIPE: every message on the DevTools pipe
  kInput,   // NUV_CEF_TRACE_INPUT: synthesised input
  // NUV_PROBE, when not empty: what the engine decided about activation, the desktop's
  // scripting relay and extension popups, for the test worlds that NUV_PROBE names.
  kProbe,
};

// True when lines of this level are written.
bool Enabled(Level level);

// True when the channel's switch is set.
bool Tracing(Channel channel);

// Writes one line (a newline is added) when the level is enabled.
void Log(Level level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes one line when the channel is on.
void Trace(Channel channel, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes one line whatever the level; for callers that already checked.
void WriteLine(const char* format, va_list args);

// Wall-clock milliseconds since 1970: the stamp of timing and pipe traces, so both can
// be read against each other.
double WallMilliseconds();

}  // namespace base
