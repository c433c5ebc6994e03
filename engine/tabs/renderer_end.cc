#include "engine/tabs/renderer_end.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "engine/housekeeping/process_info.h"

namespace nc {

RendererEnd EndRenderer(pid_t pid, int64_t startMicros) {
  if (pid < 1) return RendererEnd::kNotOurs;
  // Taken first: from here on the descriptor names this one process, whatever later
  // happens to its pid.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return RendererEnd::kNotOurs;
  RendererEnd outcome = RendererEnd::kNotOurs;
  // Had the pinned process ended before this check, a newcomer with its pid would fail
  // the start time, and the pidfd would refuse the signal anyway.
  if (IsOwnChildStartedAt(pid, startMicros)) {
    bool sent = syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
    outcome = sent ? RendererEnd::kEnded : RendererEnd::kFailed;
  }
  close(pidfd);
  return outcome;
}

}  // namespace nc
