/*
 * Filters messages by level or trace channel and writes those that pass to standard error. Log and
 * Trace first ask Enabled or Tracing, which share one set of switches built from the environment
 * on first use, and only then format through WriteLine. Changing the environment after that first
 * call has no effect.
 */
#include "platform/base/log.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace base {
namespace {

// Lines longer than this are cut; a trace of a multi-megabyte message must not be copied whole.
constexpr size_t kMaxLine = 16384;

// An unset or unknown value means kInfo.
Level ThresholdFromEnvironment() {
  const char* value = getenv("NUV_LOG_LEVEL");
  if (!value) return Level::kInfo;
  if (strcmp(value, "error") == 0) return Level::kError;
  if (strcmp(value, "warning") == 0) return Level::kWarning;
  return Level::kInfo;
}

const char* SwitchName(Channel channel) {
  switch (channel) {
    case Channel::kTiming:
      return "NUV_CEF_TRACE_TIMING";
    case Channel::kCdp:
      return "NUV_CEF_TRACE_CDP";
    case Channel::kPipe:
      return "NUV_CEF_TRACE_PIPE";
    case Channel::kInput:
      return "NUV_CEF_TRACE_INPUT";
    case Channel::kProbe:
      return "NUV_PROBE";
  }
  return "";
}

// Counts from the last enumerator, 4 + 1 = 5, so kProbe must stay last or the channels array
// becomes too short.
constexpr int kChannelCount = static_cast<int>(Channel::kProbe) + 1;

bool SwitchOn(Channel channel) {
  const char* value = getenv(SwitchName(channel));
  // NUV_PROBE's value names a test world; an empty one names none.
  if (channel == Channel::kProbe) return value && *value;
  // Being set is enough here: an empty value or "0" also turns the channel on.
  return value != nullptr;
}

struct Switches {
  Level threshold = ThresholdFromEnvironment();
  bool channels[kChannelCount] = {};
  Switches() {
    for (int i = 0; i < kChannelCount; ++i) channels[i] = SwitchOn(static_cast<Channel>(i));
  }
};

const Switches& ReadSwitches() {
  static const Switches switches;  // thread-safe, read once
  return switches;
}

}  // namespace

// Relies on the enum's order: a threshold of kWarning (1) admits kError (0) and kWarning, but not
// kInfo (2).
bool Enabled(Level level) { return level <= ReadSwitches().threshold; }

bool Tracing(Channel channel) { return ReadSwitches().channels[static_cast<int>(channel)]; }

void WriteLine(const char* format, va_list args) {
  char buffer[kMaxLine + 1];
  int length = vsnprintf(buffer, sizeof buffer - 1, format, args);
  if (length < 0) return;
  // vsnprintf returns the uncut length. For 100000 characters, size becomes 16383 and the newline,
  // replacing the terminating NUL, makes 16384 bytes.
  size_t size = std::min(static_cast<size_t>(length), kMaxLine - 1);
  buffer[size++] = '\n';
  const char* data = buffer;
  // write may take only part of the line, so the rest is sent again from where it stopped.
  while (size > 0) {
    ssize_t written = write(STDERR_FILENO, data, size);
    if (written <= 0) return;
    data += written;
    size -= static_cast<size_t>(written);
  }
}

void Log(Level level, const char* format, ...) {
  if (!Enabled(level)) return;
  va_list args;
  va_start(args, format);
  WriteLine(format, args);
  va_end(args);
}

void Trace(Channel channel, const char* format, ...) {
  if (!Tracing(channel)) return;
  va_list args;
  va_start(args, format);
  WriteLine(format, args);
  va_end(args);
}

double WallMilliseconds() {
  timeval now;
  gettimeofday(&now, nullptr);
  return now.tv_sec * 1000.0 + now.tv_usec / 1000.0;
}

}  // namespace base
